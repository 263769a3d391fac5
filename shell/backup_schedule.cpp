/*
 * Turns the stored choice of an automatic backup into an OS timer, a forecast of its next firing
 * and a JSON answer for the page. The lasting state is one JSON object in the settings; timer_of
 * reads it, and the scheduler and next_run both work from the timer it gives. A change is checked,
 * then handed to the scheduler, and saved only once that has worked. A finished run adds its time
 * and exit code to the same object.
 */
#include "shell/backup_schedule.h"

#include <cstdio>
#include <ctime>

#include "core/log.h"
#include "platform/local_time.h"

namespace brindlo {
namespace {

constexpr const char* kKey = "backupSchedule";
constexpr const char* kDefaultTime = "09:00";

long long seconds_of(std::chrono::system_clock::time_point moment) {
  return std::chrono::duration_cast<std::chrono::seconds>(moment.time_since_epoch()).count();
}

// Unknown choices fall back rather than fail: a text other than "daily" or "weekly" means off, and
// a time that does not parse becomes 09:00.
platform::BackupTimer timer_of(const Json& kept) {
  platform::BackupTimer timer;
  const std::string every = kept.is_object() ? kept.value("every", "off") : "off";
  timer.every = every == "daily"    ? platform::BackupTimer::Every::day
                : every == "weekly" ? platform::BackupTimer::Every::week
                                    : platform::BackupTimer::Every::off;
  const auto at = parse_clock_time(kept.is_object() ? kept.value("at", kDefaultTime) : kDefaultTime);
  if (at) {
    timer.hour = at->first;
    timer.minute = at->second;
  } else {
    timer.hour = 9;
  }
  const Json weekday = kept.is_object() ? kept.value("weekday", Json(1)) : Json(1);
  // The remainder folds 7 onto 0, which is Sunday in the tm_wday numbering next_run compares with;
  // a value that is no integer becomes 1, Monday.
  timer.weekday = weekday.is_number_integer() ? static_cast<int>(weekday.get<long long>() % 7) : 1;
  return timer;
}

}  // namespace

std::optional<std::pair<int, int>> parse_clock_time(const std::string& text) {
  const auto digit = [&](size_t at) { return text[at] >= '0' && text[at] <= '9'; };
  // The length is tested first, so the indexing after it stays in range. "9:00" has four
  // characters and is refused.
  if (text.size() != 5 || text[2] != ':' || !digit(0) || !digit(1) || !digit(3) || !digit(4)) return std::nullopt;
  const int hour = (text[0] - '0') * 10 + (text[1] - '0');
  const int minute = (text[3] - '0') * 10 + (text[4] - '0');
  if (hour > 23 || minute > 59) return std::nullopt;
  return std::pair{hour, minute};
}

std::optional<std::chrono::system_clock::time_point> next_run(const platform::BackupTimer& timer,
                                                              std::chrono::system_clock::time_point now) {
  if (timer.every == platform::BackupTimer::Every::off) return std::nullopt;
  const std::time_t moment = std::chrono::system_clock::to_time_t(now);
  const std::tm today = platform::local_time(moment);
  // Day by day from today, as the calendar (and its clock changes) has it.
  for (int ahead = 0; ahead <= 8; ++ahead) {
    // A fresh copy each time, because mktime rewrites the fields. For a weekly timer on Monday
    // 09:00, asked on Monday at 10:00, step 0 is past, steps 1 to 6 miss the weekday and step 7
    // gives next Monday.
    std::tm day = today;
    // This may pass the month's end: mktime turns 32 January into 1 February.
    day.tm_mday += ahead;
    day.tm_hour = timer.hour;
    day.tm_min = timer.minute;
    day.tm_sec = 0;
    // Lets mktime work out whether summer time holds on that day; today's flag could shift the
    // hour across a clock change.
    day.tm_isdst = -1;
    const std::time_t at = std::mktime(&day);
    if (at == static_cast<std::time_t>(-1) || at <= moment) continue;
    // Relies on mktime having just recomputed tm_wday for the shifted day.
    if (timer.every == platform::BackupTimer::Every::week && day.tm_wday != timer.weekday) continue;
    return std::chrono::system_clock::from_time_t(at);
  }
  return std::nullopt;
}

BackupSchedule::BackupSchedule(SettingsStore& settings, platform::Scheduler& scheduler,
                               std::vector<std::string> command, Clock clock)
    : settings_(settings), scheduler_(scheduler), command_(std::move(command)), clock_(std::move(clock)) {}

Json BackupSchedule::state(const Json& kept) const {
  const auto timer = timer_of(kept);
  Json answer = Json::object();
  answer["every"] = timer.every == platform::BackupTimer::Every::day    ? "daily"
                    : timer.every == platform::BackupTimer::Every::week ? "weekly"
                                                                        : "off";
  char at[8];
  std::snprintf(at, sizeof at, "%02d:%02d", timer.hour, timer.minute);
  answer["at"] = at;
  answer["last_run"] = kept.is_object() ? kept.value("lastRun", Json()) : Json();
  answer["last_outcome"] = kept.is_object() ? kept.value("lastOutcome", Json()) : Json();
  const auto next = next_run(timer, clock_());
  answer["next_run"] = next ? Json(seconds_of(*next)) : Json();
  return answer;
}

Json BackupSchedule::get_backup_schedule() { return state(settings_.backend_setting(kKey)); }

Json BackupSchedule::set_backup_schedule(const std::string& every, const std::string& at) {
  Json kept = settings_.backend_setting(kKey);
  if (!kept.is_object()) kept = Json::object();
  // An empty time keeps the stored one, so turn_off need not know it.
  const auto time = parse_clock_time(at.empty() ? kept.value("at", kDefaultTime) : at);
  if ((every != "off" && every != "daily" && every != "weekly") || !time) {
    Json answer = state(kept);
    answer["error"] = "bad_choice";
    return answer;
  }
  // The edits go into a copy of the whole object, so the last run and its outcome survive a new
  // choice.
  kept["every"] = every;
  char text[8];
  std::snprintf(text, sizeof text, "%02d:%02d", time->first, time->second);
  kept["at"] = text;
  // A weekly backup falls on the weekday it was chosen.
  if (every == "weekly") kept["weekday"] = platform::local_time(std::chrono::system_clock::to_time_t(clock_())).tm_wday;
  // Comes before the save: when the timer is refused, the stored choice stays as it was and the
  // answer is built from that, not from the edited copy.
  if (const auto failed = scheduler_.apply(timer_of(kept), command_)) {
    log::error("The backup schedule could not be written: " + *failed);
    Json answer = state(settings_.backend_setting(kKey));
    answer["error"] = "not_written";
    answer["reason"] = *failed;
    return answer;
  }
  settings_.set_backend_setting(kKey, kept);
  log::info("Backup schedule: " + every + " at " + std::string(text));
  return state(kept);
}

void BackupSchedule::record_run(int exit_code) {
  Json kept = settings_.backend_setting(kKey);
  if (!kept.is_object()) kept = Json::object();
  kept["lastRun"] = seconds_of(clock_());
  kept["lastOutcome"] = exit_code;
  settings_.set_backend_setting(kKey, kept);
}

// Has to run before the account signs out, since the choice is read from the current account's
// settings. With nothing stored, or already off, the scheduler is left alone.
void BackupSchedule::turn_off() {
  const Json kept = settings_.backend_setting(kKey);
  if (!kept.is_object() || kept.value("every", "off") == "off") return;
  set_backup_schedule("off", "");
}

}  // namespace brindlo
