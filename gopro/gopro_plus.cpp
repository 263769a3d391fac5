#include "gopro/gopro_plus.h"

#include <chrono>
#include <cstdio>
#include <system_error>
#include <thread>

#include "core/log.h"
#include "core/messages.h"
#include "gopro/zip_check.h"
#include "platform/files.h"
#include "platform/path_text.h"

namespace brindlo {
namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* kAccept = "application/vnd.gopro.jk.media+json; version=2.0.0";
constexpr const char* kUserAgent = "Mozilla/5.0";
// Progress reaches the page at most this often, plus once at each end.
constexpr std::chrono::milliseconds kProgressInterval{200};
// How often a wait for a busy cloud looks at the cancel signal.
constexpr std::chrono::milliseconds kBusyPoll{100};
// Writeback is started every so often, so the final flush stays short.
constexpr std::uint64_t kWritebackStep = 32ULL * 1024 * 1024;

// The archive as it streams in: written chunk by chunk, flushed to disk before
// it takes its final name, removed when the attempt does not finish. It stays
// open, and so locked against another program's tidying, until then.
class ArchiveFile {
 public:
  explicit ArchiveFile(const std::filesystem::path& path)
      : file_(platform::OutputFile::create_locked(path, platform::Access::shared)) {}
  ArchiveFile(const ArchiveFile&) = delete;
  ArchiveFile& operator=(const ArchiveFile&) = delete;
  ~ArchiveFile() { discard(); }

  void write(std::string_view data) {
    file_.write(data);
    written_ += data.size();
    if (written_ - flushed_ >= kWritebackStep) {
      file_.start_writeback(flushed_, written_ - flushed_);
      flushed_ = written_;
    }
  }

  // On disk; the file stays open under its partial name.
  void finish() { file_.flush_data(); }

  // The finished file takes its final name; until then it is removed on any
  // way out.
  void commit(const std::filesystem::path& final_path) {
    platform::rename_file(file_.path(), final_path);
    committed_ = true;
    file_.close();
  }

  void discard() {
    if (committed_ || std::exchange(removed_, true)) return;
    platform::remove_file(file_.path());
    try {
      file_.close();
    } catch (const std::system_error&) {
      // gone either way
    }
  }

  const std::filesystem::path& path() const { return file_.path(); }

 private:
  platform::OutputFile file_;
  bool committed_ = false;
  bool removed_ = false;
  std::uint64_t written_ = 0;
  std::uint64_t flushed_ = 0;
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

GoProPlus::GoProPlus(std::string cookie_string, GoProLinks links)
    : headers_{{"Accept", kAccept}, {"User-Agent", kUserAgent}, {"Cookie", std::move(cookie_string)}},
      links_(std::move(links)) {}

void GoProPlus::set_status(const Message& text) const {
  if (links_.status != nullptr) links_.status->set("ATTEMPT_STATUS", text);
}

void GoProPlus::progress(std::uint64_t bytes, double percent, const std::string& current_mb,
                         const std::string& total_mb, const std::string& speed) const {
  if (links_.on_bytes) {
    links_.on_bytes(bytes);
  } else if (links_.page != nullptr) {
    links_.page->updateProgressBar(percent, current_mb, total_mb, speed);
  }
}

std::filesystem::path GoProPlus::partial_path(const std::filesystem::path& filepath) {
  std::filesystem::path partial = filepath;
  partial.replace_extension(".part");
  return partial;
}

net::Request GoProPlus::request(std::string_view path) const {
  net::Request request;
  request.url = links_.api_url + std::string(path);
  request.headers = headers_;
  request.timeout = links_.timing.gopro_metadata_timeout;
  return request;
}

SignInCheck GoProPlus::check() const {
  try {
    const net::Response response = links_.http.send(request("/media/user"));
    if (response.status == 200) return SignInCheck::valid;
    log::warning("GoPro validation failed. Status code: " + std::to_string(response.status) +
                 ", Response: " + response.body);
    return refuses_sign_in(response.status) ? SignInCheck::refused : SignInCheck::unanswered;
  } catch (const std::exception& error) {
    log::error(std::string("GoPro validation request failed: ") + error.what());
  }
  return SignInCheck::unanswered;
}

net::Response GoProPlus::search(int per_page, int page, std::string_view fields) const {
  net::Request listing = request("/media/search");
  listing.query = {
      {"per_page", std::to_string(per_page)}, {"page", std::to_string(page)}, {"fields", std::string(fields)}};
  return links_.http.send(listing);
}

std::pair<bool, std::uint64_t> GoProPlus::download_media_ids(const std::vector<std::string>& ids,
                                                             const std::filesystem::path& filepath, int max_retries,
                                                             double estimated_size) const {
  std::chrono::milliseconds busy_waited{0};
  for (int attempt_number = 1; attempt_number <= max_retries; ++attempt_number) {
    if (cancelled()) return {false, 0};
    set_status(msg::kAttempt(attempt_number, max_retries));
    std::uint64_t downloaded = 0;
    try {
      if (!attempt(ids, filepath, estimated_size, downloaded)) return {false, 0};  // cancelled
      return {true, downloaded};
    } catch (const net::HttpError& error) {
      log::error(std::string("Download Exception: ") + error.what());
      const auto* refused = dynamic_cast<const net::HttpStatusError*>(&error);
      if (refused != nullptr && refuses_sign_in(refused->status)) throw SignInExpired(error.what());
      // The cloud builds only so many archives at once: being told to come
      // back later is no failed attempt, for a while.
      if (refused != nullptr && refused->status == 429 && busy_waited < links_.timing.gopro_busy_total) {
        const std::chrono::milliseconds wait = std::min<std::chrono::milliseconds>(
            refused->retry_after.value_or(
                std::chrono::duration_cast<std::chrono::seconds>(links_.timing.gopro_retry_wait)),
            links_.timing.gopro_busy_wait_limit);
        log::info("The cloud is busy; asking again in " + std::to_string(wait.count()) + " ms.");
        if (!wait_unless_cancelled(wait)) return {false, 0};
        busy_waited += wait;
        --attempt_number;
        continue;
      }
    }
    if (attempt_number == max_retries) {
      set_status(msg::kFailedAfter(max_retries));
      return {false, 0};
    }
    // A plain pause: a cancel takes effect when the next attempt begins.
    std::this_thread::sleep_for(links_.timing.gopro_retry_wait);
  }
  return {false, 0};
}

bool GoProPlus::wait_unless_cancelled(std::chrono::milliseconds wait) const {
  const auto until = Clock::now() + wait;
  while (Clock::now() < until) {
    if (cancelled()) return false;
    std::this_thread::sleep_for(std::min<Clock::duration>(kBusyPoll, until - Clock::now()));
  }
  return !cancelled();
}

// One attempt. False when cancelled; net::HttpError when the transfer failed
// (the attempt may be retried); other errors when the file cannot be written.
bool GoProPlus::attempt(const std::vector<std::string>& ids, const std::filesystem::path& filepath,
                        double estimated_size, std::uint64_t& downloaded) const {
  const std::string total = estimated_size > 0 ? megabytes(estimated_size) : "N/A";
  progress(0, 0, "0.00", total, "0.00");
  const auto start = Clock::now();
  auto last_update = start;

  std::string joined;
  for (const auto& id : ids) {
    if (!joined.empty()) joined += ',';
    joined += id;
  }
  bool stopped = false;
  net::Request transfer = request("/media/x/zip/source");
  transfer.query = {{"ids", joined}};
  transfer.timeout = {};
  transfer.stall_limit = links_.timing.archive_stall_limit;
  // A cancel also ends a transfer that has stalled, not only at its next chunk.
  transfer.keep_going = [this, &stopped] {
    stopped = cancelled();
    return !stopped;
  };

  ArchiveFile file(partial_path(filepath));
  try {
    links_.http.stream(transfer, [&](std::string_view chunk) {
      if (cancelled()) {
        stopped = true;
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
        progress(downloaded, percent, megabytes(static_cast<double>(downloaded)), total, two_decimals(speed));
      } else if (links_.on_bytes) {
        links_.on_bytes(downloaded);
      }
      last_update = now;
      return true;
    });
  } catch (const net::HttpError&) {
    if (stopped) return false;
    throw;
  }

  file.finish();
  std::string why;
  std::int64_t entries = 0;
  if (!is_complete_zip(file.path(), why, &entries)) {
    throw net::HttpError("the archive arrived incomplete (" + why + ")");
  }
  // An archive of nothing holds none of the media asked for.
  if (entries <= 0) throw net::HttpError("the archive holds no entries");
  if (static_cast<std::uint64_t>(entries) < ids.size()) {
    log::warning("The archive holds " + std::to_string(entries) + " entries for " + std::to_string(ids.size()) +
                 " media ids: " + platform::path_to_utf8(filepath.filename()));
  }
  file.commit(filepath);
  progress(downloaded, 100, megabytes(static_cast<double>(downloaded)), total, "0.00");
  return true;
}

}  // namespace brindlo
