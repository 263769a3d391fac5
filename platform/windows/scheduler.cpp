#include "platform/schedule.h"

namespace brindlo::platform {
namespace {

// Task Scheduler entries are not built yet: turning backups off always
// works (there is nothing to remove), anything else says so.
class NoTaskScheduler final : public Scheduler {
 public:
  std::optional<std::string> apply(const BackupTimer& timer, const std::vector<std::string>&) override {
    if (timer.every == BackupTimer::Every::off) return std::nullopt;
    return "automatic backups are not available on Windows yet";
  }
};

}  // namespace

std::unique_ptr<Scheduler> make_user_scheduler() { return std::make_unique<NoTaskScheduler>(); }

}  // namespace brindlo::platform
