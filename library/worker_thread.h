#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace brindlo {

// A worker of one kind at a time (a download run, a folder check): its
// thread and whether it runs, under one lock.
struct WorkerThread {
  mutable std::mutex mutex;
  std::condition_variable ended;
  std::thread thread;
  bool running = false;

  bool is_running() const {
    std::lock_guard lock(mutex);
    return running;
  }

  // Waits, at most `limit`, for the worker to end, and joins it; true when
  // none is running then.
  bool wait_for_end(std::chrono::milliseconds limit) {
    std::thread finished;
    {
      std::unique_lock lock(mutex);
      if (!ended.wait_for(lock, limit, [this] { return !running; })) return false;
      finished = std::move(thread);
    }
    if (finished.joinable()) finished.join();
    return true;
  }
};

}  // namespace brindlo
