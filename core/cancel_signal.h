#pragma once

#include <atomic>

namespace brindlo {

// Set to ask running work to stop; the work looks at it between steps.
class CancelSignal {
 public:
  void set() { flag_.store(true); }
  void clear() { flag_.store(false); }
  bool is_set() const { return flag_.load(); }

 private:
  std::atomic<bool> flag_{false};
};

}  // namespace brindlo
