#pragma once

#include <mutex>
#include <utility>

namespace brindlo {

// A value with its own lock. Readers get a copy, so no caller ever holds the
// lock across a request, a sleep or a page callback.
template <class T>
class Locked {
 public:
  Locked() = default;
  explicit Locked(T value) : value_(std::move(value)) {}

  T get() const {
    std::lock_guard lock(mutex_);
    return value_;
  }

  void set(T value) {
    std::lock_guard lock(mutex_);
    value_ = std::move(value);
  }

  // Runs a short, non-blocking edit under the lock and returns what it returns.
  template <class F>
  auto with(F&& edit) {
    std::lock_guard lock(mutex_);
    return std::forward<F>(edit)(value_);
  }
  template <class F>
  auto with(F&& read) const {
    std::lock_guard lock(mutex_);
    return std::forward<F>(read)(value_);
  }

 private:
  mutable std::mutex mutex_;
  T value_{};
};

}  // namespace brindlo
