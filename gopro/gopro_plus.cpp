#include "gopro/gopro_plus.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <system_error>
#include <thread>

#include "gopro/zip_check.h"
#include "shell/api.h"
#include "shell/log.h"

namespace brindlo {
namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* kAccept = "application/vnd.gopro.jk.media+json; version=2.0.0";
constexpr const char* kUserAgent = "Mozilla/5.0";
// Progress reaches the page at most this often, plus once at each end.
constexpr std::chrono::milliseconds kProgressInterval{200};
// Writeback is started every so often, so the final flush stays short.
constexpr off_t kWritebackStep = 32L * 1024 * 1024;

std::system_error file_error(const char* what, const std::filesystem::path& path) {
  return {errno, std::generic_category(), std::string(what) + " " + path.string()};
}

// The archive as it streams in: written chunk by chunk, flushed to disk before
// it takes its final name, removed when the attempt does not finish.
class ArchiveFile {
 public:
  explicit ArchiveFile(std::filesystem::path path) : path_(std::move(path)) {
    fd_ = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd_ < 0) throw file_error("cannot open", path_);
  }
  ArchiveFile(const ArchiveFile&) = delete;
  ArchiveFile& operator=(const ArchiveFile&) = delete;
  ~ArchiveFile() { discard(); }

  void write(std::string_view data) {
    while (!data.empty()) {
      const ssize_t n = ::write(fd_, data.data(), data.size());
      if (n < 0) {
        if (errno == EINTR) continue;
        throw file_error("cannot write", path_);
      }
      data.remove_prefix(static_cast<size_t>(n));
      written_ += n;
    }
#ifdef __linux__
    if (written_ - flushed_ >= kWritebackStep) {
      ::sync_file_range(fd_, flushed_, written_ - flushed_, SYNC_FILE_RANGE_WRITE);
      flushed_ = written_;
    }
#endif
  }

  // On disk and closed; the file stays, still under its partial name.
  void finish() {
    if (::fdatasync(fd_) != 0) throw file_error("cannot flush", path_);
    const int fd = std::exchange(fd_, -1);
    if (::close(fd) != 0) throw file_error("cannot close", path_);
  }

  // The finished file takes its final name; until then it is removed on any
  // way out.
  void commit(const std::filesystem::path& final_path) {
    if (::rename(path_.c_str(), final_path.c_str()) != 0) throw file_error("cannot name the archive", final_path);
    committed_ = true;
  }

  void discard() {
    if (committed_) return;
    if (fd_ >= 0) ::close(std::exchange(fd_, -1));
    if (!std::exchange(removed_, true)) ::unlink(path_.c_str());
  }

  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
  int fd_ = -1;
  bool committed_ = false;
  bool removed_ = false;
  off_t written_ = 0;
  off_t flushed_ = 0;
};

double seconds_between(Clock::time_point from, Clock::time_point to) {
  return std::chrono::duration<double>(to - from).count();
}

std::string two_decimals(double value) {
  char text[48];
  std::snprintf(text, sizeof text, "%.2f", value);
  return text;
}

}  // namespace

std::string megabytes(double bytes) { return two_decimals(bytes / 1048576.0); }

GoProPlus::GoProPlus(std::string cookie_string, Api& api)
    : host_(api.config().gopro_api_url),
      headers_{{"Accept", kAccept}, {"User-Agent", kUserAgent}, {"Cookie", std::move(cookie_string)}},
      api_(api) {}

std::filesystem::path GoProPlus::partial_path(const std::filesystem::path& filepath) {
  std::filesystem::path partial = filepath;
  partial.replace_extension(".part");
  return partial;
}

net::Request GoProPlus::request(std::string_view path) const {
  net::Request request;
  request.url = host_ + std::string(path);
  request.headers = headers_;
  request.timeout = api_.timing().gopro_metadata_timeout;
  return request;
}

bool GoProPlus::validate() const {
  try {
    const net::Response response = api_.http().send(request("/media/user"));
    if (response.status == 200) return true;
    log::warning("GoPro validation failed. Status code: " + std::to_string(response.status) +
                 ", Response: " + response.body);
  } catch (const std::exception& error) {
    log::error(std::string("GoPro validation request failed: ") + error.what());
  }
  return false;
}

net::Response GoProPlus::search(int per_page, int page, std::string_view fields) const {
  net::Request listing = request("/media/search");
  listing.query = {
      {"per_page", std::to_string(per_page)}, {"page", std::to_string(page)}, {"fields", std::string(fields)}};
  return api_.http().send(listing);
}

std::pair<bool, std::uint64_t> GoProPlus::download_media_ids(const std::vector<std::string>& ids,
                                                             const std::filesystem::path& filepath, int max_retries,
                                                             double estimated_size) const {
  for (int attempt_number = 1; attempt_number <= max_retries; ++attempt_number) {
    if (api_.cancel_requested()) return {false, 0};
    api_.update_status("ATTEMPT_STATUS", "Downloading... (Attempt " + std::to_string(attempt_number) + "/" +
                                             std::to_string(max_retries) + ")");
    std::uint64_t downloaded = 0;
    try {
      if (!attempt(ids, filepath, estimated_size, downloaded)) return {false, 0};  // cancelled
      return {true, downloaded};
    } catch (const net::HttpError& error) {
      log::error(std::string("Download Exception: ") + error.what());
    }
    if (attempt_number == max_retries) {
      api_.update_status("ATTEMPT_STATUS", "Failed after " + std::to_string(max_retries) + " attempts.");
      return {false, 0};
    }
    // A plain pause: a cancel takes effect when the next attempt begins.
    std::this_thread::sleep_for(api_.timing().gopro_retry_wait);
  }
  return {false, 0};
}

// One attempt. False when cancelled; net::HttpError when the transfer failed
// (the attempt may be retried); other errors when the file cannot be written.
bool GoProPlus::attempt(const std::vector<std::string>& ids, const std::filesystem::path& filepath,
                        double estimated_size, std::uint64_t& downloaded) const {
  const std::string total = estimated_size > 0 ? megabytes(estimated_size) : "N/A";
  api_.page().updateProgressBar(0, "0.00", total, "0.00");
  const auto start = Clock::now();
  auto last_update = start;

  std::string joined;
  for (const auto& id : ids) {
    if (!joined.empty()) joined += ',';
    joined += id;
  }
  bool cancelled = false;
  net::Request transfer = request("/media/x/zip/source");
  transfer.query = {{"ids", joined}};
  transfer.timeout = {};
  transfer.stall_limit = api_.timing().archive_stall_limit;
  // A cancel also ends a transfer that has stalled, not only at its next chunk.
  transfer.keep_going = [this, &cancelled] {
    cancelled = api_.cancel_requested();
    return !cancelled;
  };

  ArchiveFile file(partial_path(filepath));
  try {
    api_.http().stream(transfer, [&](std::string_view chunk) {
      if (api_.cancel_requested()) {
        cancelled = true;
        return false;
      }
      file.write(chunk);
      downloaded += chunk.size();
      const auto now = Clock::now();
      if (now - last_update <= kProgressInterval) return true;
      if (estimated_size > 0) {
        const double elapsed = seconds_between(start, now);
        const double speed = elapsed > 0 ? static_cast<double>(downloaded) / 1048576.0 / elapsed : 0;
        const double percent = std::min(100.0, static_cast<double>(downloaded) / estimated_size * 100.0);
        api_.page().updateProgressBar(percent, megabytes(static_cast<double>(downloaded)), total, two_decimals(speed));
      }
      last_update = now;
      return true;
    });
  } catch (const net::HttpError&) {
    if (cancelled) return false;
    throw;
  }

  file.finish();
  std::string why;
  if (!is_complete_zip(file.path(), why)) throw net::HttpError("the archive arrived incomplete (" + why + ")");
  file.commit(filepath);
  api_.page().updateProgressBar(100, megabytes(static_cast<double>(downloaded)), total, "0.00");
  return true;
}

}  // namespace brindlo
