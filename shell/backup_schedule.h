#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "account/settings.h"
#include "core/json.h"
#include "platform/schedule.h"

namespace brindlo {

// "HH:MM" of a 24-hour clock; nothing for anything else.
std::optional<std::pair<int, int>> parse_clock_time(const std::string& text);

// The next moment after `now`, in local time, that `timer` fires; nothing
// when it is off.
std::optional<std::chrono::system_clock::time_point> next_run(const platform::BackupTimer& timer,
                                                              std::chrono::system_clock::time_point now);

// Automatic backups: the choice (off, daily, weekly, at a time of day), the
// last scheduled run and its outcome, kept in the current account's settings
// as `backupSchedule`, and the OS timer that starts `brindlo backup`.
class BackupSchedule {
 public:
  using Clock = std::function<std::chrono::system_clock::time_point()>;
  // `command`: the program's own path and the arguments a scheduled run gets.
  BackupSchedule(SettingsStore& settings, platform::Scheduler& scheduler, std::vector<std::string> command,
                 Clock clock = std::chrono::system_clock::now);

  // The bridge operations. The state is {every: "off"|"daily"|"weekly",
  // at: "HH:MM", last_run, last_outcome, next_run} with times in seconds
  // since 1970 (null when there is none); a refused change answers with an
  // `error` member as well.
  Json get_backup_schedule();
  Json set_backup_schedule(const std::string& every, const std::string& at);

  // A scheduled run has ended with this exit code.
  void record_run(int exit_code);
  // Signing out: the timer goes and the choice becomes off.
  void turn_off();

 private:
  Json state(const Json& kept) const;

  SettingsStore& settings_;
  platform::Scheduler& scheduler_;
  const std::vector<std::string> command_;
  const Clock clock_;
};

}  // namespace brindlo
