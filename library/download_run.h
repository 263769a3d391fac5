#pragma once

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "core/cancel_signal.h"
#include "core/json.h"
#include "core/status_sink.h"
#include "gopro/gopro_session.h"
#include "library/catalogue.h"
#include "library/run_page.h"
#include "library/run_request.h"
#include "library/run_timing.h"

namespace brindlo {

// The longest base name, in bytes once cleaned, a run takes; the page's form
// checks the same limit. Numbers up to 19 digits each still fit a file name.
inline constexpr std::size_t kMaxBaseNameBytes = 200;

// The final text of a run that failed in a way it did not foresee.
Message critical_error_text();

// What a run that ended abruptly left in its folder goes: unfinished archives
// of ours that no process is writing, and a half-written archive record or media cache older than
// `min_age`.
void tidy_download_folder(const std::filesystem::path& folder, std::chrono::seconds min_age);

// The download run: at most one at a time, on a thread of its own, turning the
// catalogue's selection into numbered archives.
class DownloadRun {
 public:
  // `between_check_and_claim` runs inside start_download after it has found no
  // run active and before it claims the start; tests use it to hold a start
  // exactly there. `before_thread` runs after the claim, before the board's
  // reset and the run's thread; a throw there stands for a thread that cannot
  // be made.
  DownloadRun(const GoProSession& session, RunPage& page, StatusSink& status, const net::HttpClient& http,
              std::string api_url, RunTiming timing, std::function<void()> between_check_and_claim = {},
              std::function<void()> before_thread = {});
  // Stops a run and waits for it.
  ~DownloadRun();
  DownloadRun(const DownloadRun&) = delete;
  DownloadRun& operator=(const DownloadRun&) = delete;

  // The bridge operations.
  void start_download(const Json& request);
  void start_download_unauthenticated(const Json& request);
  void cancel_download() { cancel_flag_.set(); }
  // Lists the library afresh now, on the calling thread, with the listing's
  // progress in the status record; Cancel stops it. It holds the run's place
  // meanwhile, so no run starts in the middle. Without a GoPro sign-in the
  // cache is only cleared, for the next run to list.
  void refresh_media_list(const std::string& path);

  // The bridge operation: what the next run for this request would do, by
  // the run's own selection from the folder's media list, without listing or
  // downloading; while a run goes on, that run's plan.
  Json preview_download(const Json& request) const;

  bool running() const;
  // Waits, at most `limit`, for a run to end; true when none is running then.
  bool wait_for_end(std::chrono::milliseconds limit);
  // The request of the last run started.
  Json settings() const;

 private:
  void _download_worker();
  // The archives of a run, several at once.
  void _download_parallel(const RunRequest& request, const std::vector<MediaItem>& media, long long last,
                          long long count, ArchiveRecord& record);
  long long _get_last_archive_num(const std::filesystem::path& folder, const std::string& base) const;

  const GoProSession& session_;
  RunPage& page_;
  StatusSink& status_;
  const net::HttpClient& http_;
  const std::string api_url_;
  const RunTiming timing_;
  const std::function<void()> between_check_and_claim_;
  const std::function<void()> before_thread_;

  CancelSignal cancel_flag_;
  MediaCatalogue catalogue_;
  // The run's thread and its request (`settings`), under one lock.
  struct Thread {
    mutable std::mutex mutex;
    std::condition_variable ended;
    std::thread thread;
    bool running = false;
    Json settings = Json::object();
    Json plan;  // the running run's, once it knows its media
  } download_thread_;
};

}  // namespace brindlo
