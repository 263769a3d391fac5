#pragma once

#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace brindlo::cli {

// Exit codes of the command line.
enum Exit : int {
  kDone = 0,           // everything requested is in the folder
  kItemsMissing = 1,   // some items were not fetched (check: missing or held twice)
  kSignInNeeded = 2,   // a sign-in is needed
  kFolderProblem = 3,  // a folder or disk problem
  kCloudUnreachable = 4,
  kDamaged = 5,  // check: an archive is damaged
  kUsage = 64,   // an unknown option or a bad value
  kCancelled = 130,
};

// How a command reports.
enum class Output { normal, quiet, json };

struct BackupOptions {
  std::optional<std::string> folder;
  std::optional<long long> per_zip;
  std::optional<long long> zips;
  std::optional<std::string> base;
  std::optional<std::string> from;  // YYYY-MM-DD, with `to`
  std::optional<std::string> to;
  bool cookie_stdin = false;
  bool remember = false;
  bool scheduled = false;  // started by the schedule: a notification on a problem
  Output output = Output::normal;
};

struct CheckOptions {
  std::optional<std::string> folder;
  bool cookie_stdin = false;
  Output output = Output::normal;
};

struct ScheduleOptions {
  std::string every;              // "daily", "weekly" or "off"
  std::optional<std::string> at;  // HH:MM
};

struct Help {};
struct Version {};

using Command = std::variant<Help, Version, BackupOptions, CheckOptions, ScheduleOptions>;

struct UsageError {
  std::string message;
};

// The arguments after the program's name.
std::variant<Command, UsageError> parse_command_line(const std::vector<std::string>& args);

// Whether these arguments are for the command line at all; without any the
// window starts.
bool wants_command_line(const std::vector<std::string>& args);

extern const char* const kHelpText;

}  // namespace brindlo::cli
