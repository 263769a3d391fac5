#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

namespace brindlo::platform {

// Blocks a worker thread until an asynchronous toolkit call answers, or until
// the limit passes. Never call it on the UI thread: the answer could not come.
template <class T>
std::optional<T> wait_for(const std::function<void(std::function<void(std::optional<T>)>)>& start,
                          std::optional<std::chrono::milliseconds> limit) {
  struct Slot {
    std::mutex mutex;
    std::condition_variable ready;
    bool done = false;
    std::optional<T> value;
  };
  auto slot = std::make_shared<Slot>();
  start([slot](std::optional<T> value) {
    {
      std::lock_guard lock(slot->mutex);
      if (slot->done) return;
      slot->value = std::move(value);
      slot->done = true;
    }
    slot->ready.notify_all();
  });
  std::unique_lock lock(slot->mutex);
  if (limit) {
    slot->ready.wait_for(lock, *limit, [&] { return slot->done; });
  } else {
    slot->ready.wait(lock, [&] { return slot->done; });
  }
  slot->done = true;  // a late answer is dropped
  return std::move(slot->value);
}

}  // namespace brindlo::platform
