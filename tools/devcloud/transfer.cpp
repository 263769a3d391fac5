#include "tools/devcloud/transfer.h"

#ifndef _WIN32
#include <dirent.h>
#include <linux/sockios.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <cstdlib>
#include <thread>
#include <vector>

namespace devcloud {
namespace {

// Large writes keep the stream near loopback speed.
constexpr std::size_t kChunk = 256UL * 1024;
// Shorter runs are gathered into one write.
constexpr std::size_t kDirectWrite = 32UL * 1024;
// Paced output goes out in about this many pieces a second.
constexpr std::uint64_t kPacedPiecesPerSecond = 20;

#ifndef _WIN32
int port_of(const sockaddr_storage& a) {
  if (a.ss_family == AF_INET) return ntohs(reinterpret_cast<const sockaddr_in&>(a).sin_port);
  if (a.ss_family == AF_INET6) return ntohs(reinterpret_cast<const sockaddr_in6&>(a).sin6_port);
  return -1;
}

// httplib does not hand the connection's socket to handlers; the ports of
// the request name it. Probing goes through raw syscalls: it only reads
// names, and an fd that another thread closes meanwhile just fails to match.
int find_socket(int local_port, int remote_port) {
  DIR* dir = opendir("/proc/self/fd");
  if (dir == nullptr) return -1;
  int found = -1;
  while (const dirent* entry = readdir(dir)) {
    char* end = nullptr;
    const long fd = std::strtol(entry->d_name, &end, 10);
    if (end == entry->d_name || *end != '\0' || fd == dirfd(dir)) continue;
    sockaddr_storage local{}, peer{};
    socklen_t local_length = sizeof local, peer_length = sizeof peer;
    if (syscall(SYS_getsockname, fd, reinterpret_cast<sockaddr*>(&local), &local_length) != 0 ||
        port_of(local) != local_port ||
        syscall(SYS_getpeername, fd, reinterpret_cast<sockaddr*>(&peer), &peer_length) != 0 ||
        port_of(peer) != remote_port)
      continue;
    found = static_cast<int>(fd);
    break;
  }
  closedir(dir);
  return found;
}

// Sends a TCP reset once what was written has reached the client. The socket
// stays open for httplib to close.
void reset_connection(int local_port, int remote_port, std::chrono::milliseconds drain, Lifeline& lifeline) {
  const int sock = find_socket(local_port, remote_port);
  if (sock < 0) return;  // then the early close is a clean one
  const auto deadline = std::chrono::steady_clock::now() + drain;
  int pending = 0;
  while (ioctl(sock, SIOCOUTQ, &pending) == 0 && pending > 0 && std::chrono::steady_clock::now() < deadline &&
         !lifeline.stopping())
    std::this_thread::sleep_for(std::chrono::milliseconds{1});
  // connect() to an address of family 0 disconnects a TCP socket with a reset
  // at once, unlike shutdown or close, which send FIN first.
  sockaddr none{};
  none.sa_family = 0;
  (void)connect(sock, &none, sizeof none);
}
#else
// Windows has no way to reach the socket httplib keeps: the early close is a
// clean one there, so a reset is seen on Linux only.
void reset_connection(int, int, std::chrono::milliseconds, Lifeline&) {}
#endif

class Pump {
 public:
  Pump(std::shared_ptr<const ByteSource> body, const StreamPlan& plan, Lifeline& lifeline, const TransferLimits& limits,
       int local_port, int remote_port)
      : body_(std::move(body)),
        plan_(plan),
        lifeline_(lifeline),
        limits_(limits),
        local_port_(local_port),
        remote_port_(remote_port) {}

  std::uint64_t size() const { return body_->size(); }

  // Sends [offset, end); false ends the response early.
  bool run(std::uint64_t offset, std::uint64_t end, httplib::DataSink& sink) {
    using clock = std::chrono::steady_clock;
    if (!started_) {
      started_ = true;
      paced_from_ = clock::now();
    }
    while (offset < end) {
      if (lifeline_.stopping()) return false;
      if (plan_.stall_at && !stalled_ && sent_ >= *plan_.stall_at) {
        stalled_ = true;
        if (!lifeline_.wait_for(std::min(plan_.stall_for, limits_.max_stall))) return false;
        paced_from_ = clock::now();
        paced_ = 0;
      }
      if (plan_.cut_at && sent_ >= *plan_.cut_at) {
        body_->ending();
        if (plan_.cut_mode == CutMode::reset)
          reset_connection(local_port_, remote_port_, limits_.reset_drain, lifeline_);
        return false;
      }
      std::uint64_t n = std::min<std::uint64_t>(end - offset, kChunk);
      if (plan_.stall_at && !stalled_) n = std::min(n, *plan_.stall_at - sent_);
      if (plan_.cut_at) n = std::min(n, *plan_.cut_at - sent_);
      if (const std::uint64_t rate = plan_.bytes_per_second; rate != 0) {
        n = std::min(n, std::max<std::uint64_t>(1, rate / kPacedPiecesPerSecond));
        const auto due = paced_from_ + std::chrono::duration_cast<clock::duration>(std::chrono::duration<double>(
                                           static_cast<double>(paced_) / static_cast<double>(rate)));
        if (!lifeline_.wait_until(due)) return false;
      }
      if (offset + n >= body_->size()) body_->ending();
      if (!emit(offset, n, sink)) return false;
      offset += n;
      sent_ += n;
      paced_ += n;
    }
    return true;
  }

 private:
  bool emit(std::uint64_t offset, std::uint64_t n, httplib::DataSink& sink) {
    while (n > 0) {
      const auto v = body_->view(offset, static_cast<std::size_t>(std::min<std::uint64_t>(n, kChunk)));
      if (v.empty()) return false;
      if (v.size() >= kDirectWrite) {
        if (!flush(sink) || !sink.write(v.data(), v.size())) return false;
      } else {
        if (staging_.size() + v.size() > kChunk && !flush(sink)) return false;
        staging_.insert(staging_.end(), v.begin(), v.end());
      }
      offset += v.size();
      n -= v.size();
    }
    return flush(sink);
  }

  bool flush(httplib::DataSink& sink) {
    if (staging_.empty()) return true;
    const bool ok = sink.write(staging_.data(), staging_.size());
    staging_.clear();
    return ok;
  }

  std::shared_ptr<const ByteSource> body_;
  StreamPlan plan_;
  Lifeline& lifeline_;
  TransferLimits limits_;
  int local_port_;
  int remote_port_;
  std::vector<char> staging_;
  std::uint64_t sent_ = 0;
  std::uint64_t paced_ = 0;
  std::chrono::steady_clock::time_point paced_from_;
  bool started_ = false;
  bool stalled_ = false;
};

}  // namespace

bool Lifeline::wait_until(std::chrono::steady_clock::time_point t) {
  std::unique_lock lock(mutex_);
  return !cv_.wait_until(lock, t, [this] { return stopping_; });
}

void Lifeline::stop() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  cv_.notify_all();
}

bool Lifeline::stopping() const {
  std::lock_guard lock(mutex_);
  return stopping_;
}

void send_body(const httplib::Request& req, httplib::Response& res, std::shared_ptr<const ByteSource> body,
               const std::string& content_type, const StreamPlan& plan, Lifeline& lifeline,
               const TransferLimits& limits) {
  auto pump = std::make_shared<Pump>(std::move(body), plan, lifeline, limits, req.local_port, req.remote_port);
  if (plan.cut_at && plan.cut_mode == CutMode::close_without_length) {
    // Without a length the body ends with the connection. httplib would
    // keep it open after done(), so the provider always reports an early end,
    // which makes httplib close it.
    res.set_header("Connection", "close");
    res.set_content_provider(content_type, [pump](std::size_t offset, httplib::DataSink& sink) {
      pump->run(offset, pump->size(), sink);
      return false;
    });
    return;
  }
  res.set_content_provider(static_cast<std::size_t>(pump->size()), content_type,
                           [pump](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                             return pump->run(offset, offset + length, sink);
                           });
}

}  // namespace devcloud
