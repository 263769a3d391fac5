#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// Backups the OS starts on its own, at a local time each day or each week;
// a run missed while the computer was off or the user away happens at the
// next login. One implementation per platform under platform/<os>/.
namespace brindlo::platform {

struct BackupTimer {
  enum class Every { off, day, week };
  Every every = Every::off;
  int hour = 0;
  int minute = 0;
  int weekday = 1;  // for Every::week: 0 Sunday .. 6 Saturday
};

class Scheduler {
 public:
  Scheduler() = default;
  Scheduler(const Scheduler&) = delete;
  Scheduler& operator=(const Scheduler&) = delete;
  virtual ~Scheduler() = default;

  // Writes the OS's entries that run `command` (the program's own absolute
  // path first) as `timer` says, replacing earlier ones; Every::off removes
  // them. Returns why it failed, nothing on success.
  virtual std::optional<std::string> apply(const BackupTimer& timer, const std::vector<std::string>& command) = 0;
};

// The current user's scheduler.
std::unique_ptr<Scheduler> make_user_scheduler();

}  // namespace brindlo::platform
