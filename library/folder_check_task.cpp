/*
 * Runs a folder check on a background thread and passes its progress and result to the page.
 * check_folder() claims the running flag under the state's mutex, joins the thread of the previous
 * check, clears the cancel signal and starts work(). The thread drops the flag when work()
 * returns, then wakes those waiting for the end.
 */
#include "library/folder_check_task.h"

#include <cmath>
#include <exception>

#include "core/log.h"
#include "core/messages.h"
#include "library/folder_check.h"

namespace brindlo {

FolderCheckTask::FolderCheckTask(FolderCheckPage& page, std::function<bool()> busy)
    : page_(page), busy_(std::move(busy)) {}

FolderCheckTask::~FolderCheckTask() {
  cancel_.set();
  std::thread check;
  {
    std::lock_guard lock(state_.mutex);
    // The thread is moved out and joined without the lock, because it needs the same mutex to
    // clear running before it can end.
    check = std::move(state_.thread);
  }
  if (check.joinable()) check.join();
}

void FolderCheckTask::check_folder(const std::string& path) {
  if (path.empty()) {
    page_.onFolderCheckDone(nullptr, msg::kNoFolderText());
    return;
  }
  if (busy_ && busy_()) {
    page_.onFolderCheckDone(nullptr, msg::kCheckBusy());
    return;
  }
  std::thread last;
  {
    std::lock_guard lock(state_.mutex);
    if (state_.running) return;  // the check going on answers
    state_.running = true;
    last = std::move(state_.thread);
  }
  if (last.joinable()) last.join();  // it has ended
  // Cleared only after the old thread is joined; a cancel left set from the last check would stop
  // the new one at once.
  cancel_.clear();
  // Held until the thread is stored: a check that ends quickly waits here before it clears
  // running, so no other call can move state_.thread before it is assigned.
  std::lock_guard lock(state_.mutex);
  try {
    state_.thread = std::thread([this, path] {
      work(path);
      {
        std::lock_guard done(state_.mutex);
        state_.running = false;
      }
      state_.ended.notify_all();
    });
  } catch (const std::exception& error) {
    // Without this, later calls would return at once as if a check were going on.
    state_.running = false;
    log::error(std::string("Cannot start the folder check: ") + error.what());
  }
}

void FolderCheckTask::work(const std::string& path) {
  try {
    const auto list = folder_media_list(path);
    // Reader threads share this plain variable; FolderCheck makes its progress calls under one
    // mutex, so they do not race.
    long long shown = -1;
    const FolderCheck check(cancel_, [&](std::uint64_t done, std::uint64_t total, const std::string& archive) {
      // Whole percents only: the page needs no more.
      const auto percent =
          total == 0 ? 100LL : static_cast<long long>(100.0 * static_cast<double>(done) / static_cast<double>(total));
      if (percent == shown) return;
      shown = percent;
      page_.onFolderCheckProgress(static_cast<double>(percent), archive);
    });
    // Without a cached list the archives are still read through, so damaged ones are found.
    const FolderReport report = check.check(path, list ? *list : MediaList{});
    Json answer = report.to_json();
    // Replaces the report's own flag, which is false for a cached list that is empty with a total
    // of 0.
    answer["listed"] = list.has_value();
    answer["library_items"] = list ? static_cast<long long>(list->items.size()) : 0;
    page_.onFolderCheckDone(answer, Message::plain(""));
  } catch (const std::exception& error) {
    // An exception leaving a thread's function would end the program, so it becomes an answer to
    // the page.
    log::error(std::string("The folder check failed: ") + error.what());
    page_.onFolderCheckDone(nullptr, Message::plain(error.what()));
  }
}

bool FolderCheckTask::running() const { return state_.is_running(); }

bool FolderCheckTask::wait_for_end(std::chrono::milliseconds limit) { return state_.wait_for_end(limit); }

}  // namespace brindlo
