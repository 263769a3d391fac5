#pragma once

#include <atomic>

namespace brindlo {

// Set to ask running work to stop; the work looks at it between steps.
class CancelSignal {
 public:
  CancelSignal() = default;
  // Also set whenever `outer` is: a part of the work that can be stopped on
  // its own.
  explicit CancelSignal(const CancelSignal* outer) : outer_(outer) {}
  CancelSignal(const CancelSignal&) = delete;
  CancelSignal& operator=(const CancelSignal&) = delete;

  void set() { flag_.store(true); }
  void clear() { flag_.store(false); }
  bool is_set() const { return flag_.load() || (outer_ != nullptr && outer_->is_set()); }

 private:
  std::atomic<bool> flag_{false};
  const CancelSignal* outer_ = nullptr;
};

}  // namespace brindlo
