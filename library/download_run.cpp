/*
 * Runs one download at a time on a thread of its own and reports its progress to the status board.
 * A start claims the `running` flag under the lock, resets the board and makes the thread; the
 * worker then reads the request, gets the media list, looks at what the folder holds, selects the
 * media and hands them to the run loop. A refresh of the list takes the same claim on the caller's
 * thread, so the two never overlap. Request, plan and outcome are shared through the same lock,
 * and cancelling sets a flag that the worker checks between its steps.
 */
#include "library/download_run.h"

#include <climits>
#include <exception>
#include <stdexcept>
#include <utility>

#include "core/log.h"
#include "core/messages.h"
#include "library/archive_names.h"
#include "library/folder_holdings.h"
#include "library/folder_tidy.h"
#include "library/run_loop.h"
#include "library/run_request.h"
#include "library/unpacked_record.h"
#include "platform/files.h"
#include "platform/path_text.h"

namespace brindlo {

namespace {

// A listing that failed in a way of its own, in the words the page shows;
// nothing for any other failure.
std::optional<Message> listing_failure_text(const std::exception& error) {
  if (dynamic_cast<const SignInExpired*>(&error) != nullptr) return msg::kSignInExpired();
  if (dynamic_cast<const ListingFailed*>(&error) != nullptr) return msg::kListingFailed();
  return std::nullopt;
}

}  // namespace

Message critical_error_text() {
  // Release builds write no log, so none is pointed to.
  return log::enabled ? msg::kCriticalSeeLog() : msg::kCritical();
}

// The members are built in the order the class declares them: the catalogue needs the cancel flag
// and the clock in timing_, and the preview needs the catalogue, so those declarations must keep
// their order.
DownloadRun::DownloadRun(const GoProSession& session, RunPage& page, StatusSink& status, const net::HttpClient& http,
                         std::string api_url, RunTiming timing, std::function<void()> between_check_and_claim,
                         std::function<void()> before_thread)
    : session_(session),
      page_(page),
      status_(status),
      http_(http),
      api_url_(std::move(api_url)),
      timing_(std::move(timing)),
      between_check_and_claim_(std::move(between_check_and_claim)),
      before_thread_(std::move(before_thread)),
      catalogue_(status, cancel_flag_, timing_.clock),
      preview_(catalogue_) {}

DownloadRun::~DownloadRun() {
  cancel_flag_.set();
  std::thread run;
  {
    // The thread is moved out under the lock but joined outside it: the worker takes this lock to
    // store its outcome, and a join that held it would never return.
    std::lock_guard lock(download_thread_.mutex);
    run = std::move(download_thread_.thread);
  }
  if (run.joinable()) run.join();
}

void DownloadRun::start_download(const Json& request) {
  log::info("start_download called.");
  const bool signed_in = session_.has_sign_in();
  log::info(std::string("GoPro sign-in held: ") + (signed_in ? "yes" : "no"));
  const auto path = request.find("download_path");
  // A missing folder is reported before a missing sign-in. Both leave before the claim, so the
  // last run's settings and outcome stay as they were.
  if (path == request.end() || !path->is_string() || path->get_ref<const std::string&>().empty()) {
    page_.showErrorOverlay(msg::kNoFolderTitle(), msg::kNoFolderText());
    return;
  }
  if (!signed_in) {
    page_.showAuthRequiredDialog();
    return;
  }
  // The check and the claim under one lock: two starts at the same moment
  // make one run.
  std::thread last;
  {
    std::lock_guard lock(download_thread_.mutex);
    // A start during a run or a refresh is ignored without a message.
    if (download_thread_.running) return;
    if (between_check_and_claim_) between_check_and_claim_();
    download_thread_.running = true;
    // Must be stored before the thread is made, because the worker reads its request from here.
    download_thread_.settings = request;
    // Otherwise preview_download() would show the previous run's plan until this run has its own.
    download_thread_.plan = nullptr;
    // With the claim: a cancel that comes once the start is claimed is this
    // run's, however soon.
    cancel_flag_.clear();
    last = std::move(download_thread_.thread);
  }
  // The old thread clears `running` shortly before it returns, so this waits for its last steps at
  // most. It must be joined before the new thread is stored, since assigning over a joinable
  // std::thread ends the program.
  if (last.joinable()) last.join();  // it has ended
  std::string failure;
  try {
    if (before_thread_) before_thread_();
    // Before this call returns, so a poll right after the start sees the
    // reset; and outside the run's lock, so no code holds two locks at once.
    status_.reset();
    // Held until the new thread is stored. A worker that finishes at once waits here before it
    // clears `running`, so no other start can come in between.
    std::lock_guard lock(download_thread_.mutex);
    download_thread_.thread = std::thread([this] {
      RunOutcome outcome = _download_worker();
      {
        std::lock_guard done(download_thread_.mutex);
        download_thread_.running = false;
        // Stored together with the cleared flag, so whoever sees the run ended also finds its
        // outcome.
        download_thread_.outcome = std::move(outcome);
      }
      download_thread_.ended.notify_all();
    });
  } catch (const std::exception& error) {
    failure = error.what();
  }
  if (!failure.empty()) {
    // The claim goes with the thread that was not made, or no start would
    // ever run again.
    {
      std::lock_guard lock(download_thread_.mutex);
      download_thread_.running = false;
    }
    // Wakes those waiting for the end, as no worker will do it.
    download_thread_.ended.notify_all();
    log::error("Cannot start the download run: " + failure);
    status_.set("FOUND_STATUS", critical_error_text());
  }
}

void DownloadRun::refresh_media_list(const std::string& path) {
  if (path.empty()) return;
  if (!session_.has_sign_in()) {
    catalogue_.refresh_media_list(path);
    return;
  }
  {
    std::lock_guard lock(download_thread_.mutex);
    // Takes the same claim as a run, but leaves settings and outcome alone, as those belong to
    // downloads.
    if (download_thread_.running) return;
    download_thread_.running = true;
    download_thread_.plan = nullptr;
  }
  cancel_flag_.clear();
  status_.reset();
  try {
    const GoProPlus client(session_.cookie_string(),
                           GoProLinks{api_url_, http_, timing_, &page_, &status_, &cancel_flag_});
    // The cache has to go first, or media_list() would read it back instead of listing.
    catalogue_.refresh_media_list(path);
    (void)catalogue_.media_list(client, platform::path_from_utf8(path));
    // A cancelled refresh leaves none of its progress texts on the board.
    if (cancel_flag_.is_set()) status_.reset();
  } catch (const std::exception& error) {
    log::error(std::string("The media list could not be refreshed: ") + error.what());
    status_.set("FOUND_STATUS", listing_failure_text(error).value_or(critical_error_text()));
  }
  {
    // Reached after success and after a caught failure alike; without it no run could start again.
    std::lock_guard lock(download_thread_.mutex);
    download_thread_.running = false;
  }
  download_thread_.ended.notify_all();
}

void DownloadRun::start_download_unauthenticated(const Json&) { page_.showAuthRequiredDialog(); }

Json DownloadRun::settings() const {
  // Returns a copy made under the lock, since a new start may replace the request at any moment.
  std::lock_guard lock(download_thread_.mutex);
  return download_thread_.settings;
}

RunOutcome DownloadRun::last_outcome() const {
  std::lock_guard lock(download_thread_.mutex);
  return download_thread_.outcome;
}

Json DownloadRun::preview_download(const Json& request) const {
  {
    std::lock_guard lock(download_thread_.mutex);
    // The plan stays null until the worker has selected its media; until then the preview is
    // worked out from the request passed in. The lock is released before that work begins.
    if (download_thread_.running && !download_thread_.plan.is_null()) return download_thread_.plan;
  }
  return preview_.preview(request);
}

bool DownloadRun::running() const { return download_thread_.is_running(); }

bool DownloadRun::wait_for_end(std::chrono::milliseconds limit) { return download_thread_.wait_for_end(limit); }

// Returns an outcome for each std::exception its steps throw, so such a failure ends the run with
// a status text instead of leaving the thread, which would end the program.
RunOutcome DownloadRun::_download_worker() {
  RunOutcome stopped;
  // The last status text is the outcome's, whichever way the run ends.
  const auto ended = [&](const char* key, const Message& message) {
    // Returns a copy of `stopped`, so a caller can still set the end on its own copy.
    status_.set(key, message);
    stopped.status = message.text;
    return stopped;
  };
  // Where the run was, for the log when it fails.
  std::string stage = "reading the download request";
  std::filesystem::path run_folder;
  try {
    const std::string cookie = session_.cookie_string();
    const GoProLinks links{api_url_, http_, timing_, &page_, &status_, &cancel_flag_};
    const GoProPlus client(cookie, links);
    const RunRequest request = read_run_request(settings());
    const std::filesystem::path& folder = request.folder;
    // A folder missing from the start is no unplugged disk.
    std::error_code absent;
    // Stays empty when the folder is not there yet, so that the handler below does not report a
    // folder that never existed as gone.
    if (std::filesystem::is_directory(folder, absent)) run_folder = folder;

    stage = "tidying the download folder";
    tidy_download_folder(folder, timing_.leftover_age);
    stage = "getting the media list";
    const auto list = catalogue_.media_list(client, folder);
    // Cancel is checked even with a list in hand, since a list read from the cache comes back
    // whether or not the run was cancelled.
    if (!list || cancel_flag_.is_set()) {
      if (cancel_flag_.is_set()) status_.set("ATTEMPT_STATUS", msg::kCanceled());
      return ended("FOUND_STATUS", msg::kNoMedia());
    }
    stage = "reading the archives in the download folder";
    FolderHoldings holdings(folder, *list);
    if (!holdings.damaged().empty()) {
      std::string names;
      for (const auto& name : holdings.damaged()) names += (names.empty() ? "" : ", ") + name;
      status_.set("FOLDER_STATUS", msg::kDamagedArchives(names));
    }
    // Archives from earlier runs are unpacked before new ones are fetched, and only when the
    // request does not keep the zips.
    if (request.after_download != AfterDownload::keep_zips) {
      stage = "unpacking the archives already in the folder";
      UnpackedRecord unpacked = UnpackedRecord::load(folder);
      const HeldUnpacking held =
          unpack_held_archives(folder, holdings.archives(), *list, request.after_download, unpacked, cancel_flag_);
      // Stopped as a full disk stops a run's own unpacking: more archives
      // would only wait, unpacked, for room that is not there.
      const auto parsed = read_archive_name(held.archive);
      // A name that does not parse as one of our archives gives number 0. When there is a text to
      // show, the run ends here, before it downloads anything.
      if (const auto text = unpack_room_text(held.stop, parsed ? parsed->number : 0, held.needed, held.free)) {
        log::warning("The archives already here were not all unpacked: " + held.archive);
        return ended("ATTEMPT_STATUS", *text);
      }
    }
    const long long last = holdings.last_number(request.base);
    // New archives are numbered on from `last`. read_archive_name() gives LLONG_MAX for a number
    // too long to fit, and counting on from there would overflow.
    if (last == LLONG_MAX) throw std::invalid_argument("archive numbers are used up");
    const auto media =
        catalogue_.select(*list, request.per_page, request.max_zips, request.date_filter, holdings.held());
    if (cancel_flag_.is_set() || media.empty()) {
      if (cancel_flag_.is_set()) status_.set("ATTEMPT_STATUS", msg::kCanceled());
      RunOutcome nothing = ended("FOUND_STATUS", msg::kNoMedia());
      // Set only when nothing was selected and the run was not cancelled; a cancelled run keeps
      // the default end.
      if (!cancel_flag_.is_set()) nothing.end = RunEnd::all_in_folder;
      return nothing;
    }
    // A per_page of 0 has already left above, as its product selects nothing. Two negative numbers
    // can get this far: -2 and -5 multiply to a take of 10.
    if (request.per_page <= 0) throw std::invalid_argument("per_page must be at least 1 to cut batches");
    {
      std::lock_guard lock(download_thread_.mutex);
      // Set under the lock because preview_download() may read it from another thread; from here
      // on it returns this plan.
      download_thread_.plan = describe_plan(media, request.base, request.per_page, last);
      download_thread_.plan["running"] = true;
    }
    stage = "downloading the archives";
    RunLoop loop(request, holdings, cookie, links, page_, status_, cancel_flag_);
    return loop.run(media);
  } catch (const BaseNameRefused& error) {
    // BaseNameRefused is itself a std::exception, so its handler has to come first for its own
    // message to reach the page.
    log::warning(std::string("The base name was refused: ") + error.what());
    return ended("FOUND_STATUS", error.message);
  } catch (const std::exception& error) {
    // Listing failures are told apart before the folder is looked at, so an expired sign-in is
    // reported as such even if the folder has gone too.
    if (const auto text = listing_failure_text(error)) {
      log::error(std::string("The media list could not be fetched: ") + error.what());
      return ended("FOUND_STATUS", *text);
    }
    std::error_code gone;
    // An error while looking also counts as gone, since is_directory() then returns false.
    if (!run_folder.empty() && !std::filesystem::is_directory(run_folder, gone)) {
      // An unplugged disk: the archives made so far stay as they are.
      log::error(std::string("The download folder has gone: ") + error.what());
      return ended("FOUND_STATUS", msg::kFolderGone(platform::path_to_utf8(run_folder)));
    }
    log::error(std::string("A critical error occurred: ") + error.what());
    // `stage` holds the last step begun, which places the failure when the exception's text does
    // not.
    log::error("Trace: the run failed while " + stage);
    return ended("FOUND_STATUS", critical_error_text());
  }
}

}  // namespace brindlo
