/*
 * Keeps a folder's lock in held_ for as long as a run goes on. take() gets the lock before a
 * start, and started() must follow with the outcome: a keeper thread then polls until the run ends
 * and lets the lock go. The keeper's done flag tells reap(), started() and wait_free() that it has
 * finished.
 */
#include "shell/folder_run_lock.h"

#include "core/log.h"

namespace brindlo {

FolderRunLock::FolderRunLock(WaitForEnd wait_for_end, std::chrono::milliseconds poll)
    : wait_for_end_(std::move(wait_for_end)), poll_(poll) {}

FolderRunLock::~FolderRunLock() {
  // Set before the join, because the keeper looks at it between waits of poll_ and would otherwise
  // stay until the run ends.
  stopping_.store(true);
  std::thread keeper;
  {
    std::lock_guard lock(keeper_mutex_);
    keeper = std::move(keeper_);
  }
  if (keeper.joinable()) keeper.join();
}

void FolderRunLock::reap() {
  std::thread finished;
  {
    std::lock_guard lock(keeper_mutex_);
    if (keeper_done_ && keeper_done_->load()) finished = std::move(keeper_);
  }
  if (finished.joinable()) finished.join();
}

FolderRunLock::Take FolderRunLock::take(const std::filesystem::path& folder) {
  reap();
  auto attempt = platform::lock_folder(folder);
  if (!attempt.lock && !attempt.busy) {
    log::warning("No run lock in the download folder: " + attempt.error);
    return Take::open;
  }
  // Busy because a start of this very process holds it: the run refuses the
  // second start itself, without a word.
  std::shared_ptr<platform::FolderLock> lock = std::move(attempt.lock);
  const bool ours = held_.with([&](std::shared_ptr<platform::FolderLock>& held) {
    if (held) return true;
    held = lock;
    return false;
  });
  if (lock) return Take::taken;
  return ours ? Take::taken : Take::busy;
}

void FolderRunLock::started(bool running) {
  if (!running) {
    std::lock_guard lock(keeper_mutex_);
    // While a keeper still watches a run, the lock belongs to that run and must outlive this
    // failed start.
    if (!keeper_.joinable() || keeper_done_->load()) held_.set(nullptr);
    return;
  }
  std::lock_guard lock(keeper_mutex_);
  if (keeper_.joinable() && !keeper_done_->load()) return;  // it watches this run already
  if (keeper_.joinable()) keeper_.join();                   // done, so at once
  keeper_done_ = std::make_shared<std::atomic<bool>>(false);
  keeper_ = std::thread([this, done = keeper_done_] {
    while (!stopping_.load() && !wait_for_end_(poll_)) {
    }
    // The lock goes before the flag is set, so whoever sees the flag finds held_ already emptied.
    held_.set(nullptr);
    {
      // Setting the flag under the mutex keeps wait_free from missing the notification between its
      // check and its sleep.
      std::lock_guard free(free_mutex_);
      done->store(true);
    }
    freed_.notify_all();
  });
}

bool FolderRunLock::wait_free(std::chrono::steady_clock::time_point deadline) {
  std::shared_ptr<std::atomic<bool>> done;
  {
    std::lock_guard lock(keeper_mutex_);
    // The copy keeps this keeper's flag alive even if started() puts a new one in its place during
    // the wait.
    done = keeper_done_;
  }
  if (!done) return true;
  std::unique_lock lock(free_mutex_);
  return freed_.wait_until(lock, deadline, [&] { return done->load(); });
}

}  // namespace brindlo
