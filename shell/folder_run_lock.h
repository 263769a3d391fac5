#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "core/locked.h"
#include "platform/run_lock.h"

namespace brindlo {

// The window's side of one run per folder: a run started here holds its
// folder's lock until it ends, so the command line, or a window with another
// data folder, sees that a run is in progress there.
class FolderRunLock {
 public:
  using WaitForEnd = std::function<bool(std::chrono::milliseconds limit)>;
  explicit FolderRunLock(WaitForEnd wait_for_end, std::chrono::milliseconds poll = std::chrono::milliseconds(200));
  // Stops watching; the run itself is stopped by its owner.
  ~FolderRunLock();
  FolderRunLock(const FolderRunLock&) = delete;
  FolderRunLock& operator=(const FolderRunLock&) = delete;

  enum class Take {
    taken,  // ours now, until the run ends
    busy,   // another process runs in that folder
    open,   // no lock could be made there; the run itself reports the folder
  };
  // Before a start.
  Take take(const std::filesystem::path& folder);
  // After the start: the lock is kept while a run goes on, and goes when it
  // ends; at once when no run started.
  void started(bool running);
  // Once the run has ended: waits, until `deadline` at most, for its lock to
  // go. True when none is held then.
  bool wait_free(std::chrono::steady_clock::time_point deadline);

 private:
  void reap();

  const WaitForEnd wait_for_end_;
  const std::chrono::milliseconds poll_;
  Locked<std::shared_ptr<platform::FolderLock>> held_;
  std::mutex free_mutex_;
  std::condition_variable freed_;
  std::mutex keeper_mutex_;  // the keeper's thread object only
  std::thread keeper_;
  std::shared_ptr<std::atomic<bool>> keeper_done_;
  std::atomic<bool> stopping_{false};
};

}  // namespace brindlo
