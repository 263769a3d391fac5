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
#include "library/archive_record.h"
#include "library/catalogue.h"
#include "library/folder_holdings.h"
#include "library/media_item.h"
#include "library/run_outcome.h"
#include "library/run_page.h"
#include "library/run_preview.h"
#include "library/run_request.h"
#include "library/run_timing.h"
#include "library/worker_thread.h"

namespace brindlo {

// The final text of a run that failed in a way it did not foresee.
Message critical_error_text();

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
  // How the last run that ended went.
  RunOutcome last_outcome() const;

 private:
  RunOutcome _download_worker();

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
  RunPreview preview_;
  // The run's thread and its request (`settings`), under one lock.
  struct Thread : WorkerThread {
    Json settings = Json::object();
    Json plan;  // the running run's, once it knows its media
    RunOutcome outcome;
  } download_thread_;
};

}  // namespace brindlo
