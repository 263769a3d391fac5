/*
 * Turns the arguments after the program's name into a Command or a UsageError, and decides whether
 * they are for the command line at all. The first word picks the parser; the backup, check and
 * schedule parsers then walk the remaining words with a Reader, asking it for a name and, where
 * the option takes one, its value. Single values are checked as they are read, combinations only
 * after the last word, so options may come in any order. The first problem met ends the parsing.
 */
#include "cli/options.h"

#include <charconv>

#include "library/date_filter.h"
#include "shell/backup_schedule.h"

namespace brindlo::cli {
namespace {

// The options of one command: each either a switch or one that takes a value,
// given as "--name value" or "--name=value".
class Reader {
 public:
  // Keeps a reference to the list, so `args` must outlive the Reader. The parsers pass 1 as `from`
  // to step over the command word.
  Reader(const std::vector<std::string>& args, size_t from) : args_(args), at_(from) {}

  bool done() const { return at_ >= args_.size(); }

  // The next option's name, and its value when it came with "=".
  std::string next() {
    // The index is not checked here, so call this only while done() is false.
    std::string word = args_[at_++];
    // Drops a value the option before did not take, so it can't pass to this one.
    inline_value_.reset();
    if (word.starts_with("--")) {
      // The first "=" splits the word: "--base=a=b" gives the name "--base" and the value "a=b". A
      // word without the leading "--" stays whole.
      if (const auto equals = word.find('='); equals != std::string::npos) {
        inline_value_ = word.substr(equals + 1);
        word.resize(equals);
      }
    }
    return word;
  }

  std::optional<std::string> value() {
    // Hands the inline value out once and empties it; a second call would move on to the next
    // word. "--base=" gives an empty string, which still counts as a value, while nothing at all
    // means the arguments ran out.
    if (inline_value_) return std::exchange(inline_value_, std::nullopt);
    if (done()) return std::nullopt;
    return args_[at_++];
  }
  // Switches ask this before they match, so "--quiet=1" fits no branch and ends as an unknown
  // option.
  bool has_inline_value() const { return inline_value_.has_value(); }

 private:
  const std::vector<std::string>& args_;
  size_t at_;
  std::optional<std::string> inline_value_;
};

std::optional<long long> positive(const std::string& text) {
  long long number = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
  // from_chars stops at the first character that is no digit, so the end must be checked too:
  // "12x" parses as 12 but stops early and is refused. Empty text, a leading space or "+", and a
  // number too large for long long come back as errors; "0" and "-3" fail the last test.
  if (error != std::errc{} || end != text.data() + text.size() || number < 1) return std::nullopt;
  return number;
}

UsageError needs_value(const std::string& option) { return {option + " needs a value"}; }

// The options both commands share; false when `name` is none of them.
template <class Options>
std::optional<UsageError> shared_option(const std::string& name, Reader& reader, Options& options, bool& known) {
  // Taken as known until the last branch says otherwise. Callers look at the returned error first
  // and at `known` second.
  known = true;
  if (name == "--folder") {
    const auto value = reader.value();
    // An empty folder ("--folder=") is reported like a missing one.
    if (!value || value->empty()) return needs_value(name);
    options.folder = *value;
  } else if (name == "--cookie-stdin" && !reader.has_inline_value()) {
    options.cookie_stdin = true;
  } else if (name == "--quiet" && !reader.has_inline_value()) {
    // Each of the two switches looks for the mode the other one sets, so the clash is found in
    // either order; giving the same switch twice passes.
    if (options.output == Output::json) return UsageError{"--quiet and --json cannot go together"};
    options.output = Output::quiet;
  } else if (name == "--json" && !reader.has_inline_value()) {
    if (options.output == Output::quiet) return UsageError{"--quiet and --json cannot go together"};
    options.output = Output::json;
  } else {
    known = false;
  }
  return std::nullopt;
}

std::variant<Command, UsageError> parse_backup(const std::vector<std::string>& args) {
  BackupOptions options;
  Reader reader(args, 1);
  while (!reader.done()) {
    const std::string name = reader.next();
    bool known = false;
    if (auto error = shared_option(name, reader, options, known)) return *error;
    // The shared option has already consumed its value, so the loop goes straight to the next
    // name.
    if (known) continue;
    if (name == "--per-zip" || name == "--zips") {
      const auto value = reader.value();
      if (!value) return needs_value(name);
      const auto number = positive(*value);
      if (!number) return UsageError{name + " takes a whole number of at least 1, not \"" + *value + "\""};
      (name == "--per-zip" ? options.per_zip : options.zips) = number;
    } else if (name == "--base") {
      const auto value = reader.value();
      if (!value) return needs_value(name);
      options.base = *value;
    } else if (name == "--from" || name == "--to") {
      const auto value = reader.value();
      if (!value) return needs_value(name);
      // The parsed day serves only as a check; the options keep the text as given.
      if (!parse_day(*value)) return UsageError{name + " takes a date as YYYY-MM-DD, not \"" + *value + "\""};
      (name == "--from" ? options.from : options.to) = *value;
    } else if (name == "--remember" && !reader.has_inline_value()) {
      options.remember = true;
    } else if (name == "--scheduled" && !reader.has_inline_value()) {
      options.scheduled = true;
    } else {
      return UsageError{"unknown option for backup: " + name};
    }
  }
  // These checks wait for the end of the loop because the partner of an option may come later on
  // the line.
  if (options.from.has_value() != options.to.has_value()) return UsageError{"--from and --to go together"};
  // Compares text, not dates: with year first and fixed widths, "2024-02-09" sorts before
  // "2024-02-10" as the days do. This holds only while parse_day accepts nothing but the
  // zero-padded form. The same day twice is a valid range.
  if (options.from && *options.to < *options.from) return UsageError{"--to is before --from"};
  if (options.remember && !options.cookie_stdin) return UsageError{"--remember keeps a cookie given by --cookie-stdin"};
  return options;
}

std::variant<Command, UsageError> parse_check(const std::vector<std::string>& args) {
  CheckOptions options;
  Reader reader(args, 1);
  while (!reader.done()) {
    const std::string name = reader.next();
    bool known = false;
    if (auto error = shared_option(name, reader, options, known)) return *error;
    // Check has no options beyond the shared ones.
    if (!known) return UsageError{"unknown option for check: " + name};
  }
  return options;
}

std::variant<Command, UsageError> parse_schedule(const std::vector<std::string>& args) {
  ScheduleOptions options;
  Reader reader(args, 1);
  while (!reader.done()) {
    // Here next() also yields plain words such as "daily", which may stand before or after --at.
    const std::string word = reader.next();
    if (word == "--at") {
      const auto value = reader.value();
      if (!value) return needs_value(word);
      if (!parse_clock_time(*value)) return UsageError{"--at takes a time as HH:MM, not \"" + *value + "\""};
      options.at = *value;
    } else if (options.every.empty() && (word == "daily" || word == "weekly" || word == "off")) {
      // Reached only while no interval is set, so in "daily weekly" the second word falls through
      // to the error below.
      options.every = word;
    } else {
      return UsageError{"schedule takes daily, weekly or off, and --at HH:MM; not " + word};
    }
  }
  if (options.every.empty()) return UsageError{"schedule needs daily, weekly or off"};
  // Tested last, since --at can come before "off".
  if (options.every == "off" && options.at) return UsageError{"--at goes with daily or weekly"};
  return options;
}

}  // namespace

bool wants_command_line(const std::vector<std::string>& args) {
  // Test builds let WebKitWebDriver start the window with --automation.
  if constexpr (BRINDLO_TEST_BUILD) {
    // Only a lone --automation opens the window; with further words the list goes to the parser.
    if (args.size() == 1 && args[0] == "--automation") return false;
  }
  return !args.empty();
}

std::variant<Command, UsageError> parse_command_line(const std::vector<std::string>& args) {
  // Must come before args[0], which an empty list does not have.
  if (args.empty()) return UsageError{"no command"};
  const std::string& first = args[0];
  if (first == "--help" || first == "-h" || first == "help") {
    if (args.size() > 1) return UsageError{"--help takes nothing more"};
    return Help{};
  }
  if (first == "--version") {
    if (args.size() > 1) return UsageError{"--version takes nothing more"};
    return Version{};
  }
  if (first == "backup") return parse_backup(args);
  if (first == "check") return parse_check(args);
  if (first == "schedule") return parse_schedule(args);
  return UsageError{"unknown command: " + first};
}

// The raw string starts right after the parenthesis, so no blank line comes before "Usage:".
// Nothing ties this text to the parsers or the Exit values: change them together.
const char* const kHelpText = R"(Usage:
  brindlo                      open the window
  brindlo backup [options]     copy what the folder does not hold yet
  brindlo check [options]      check what the folder holds against the library
  brindlo schedule daily|weekly|off [--at HH:MM]
                               back up automatically, or stop
  brindlo --help | --version

Options of backup (each not given comes from the signed-in account's settings,
else from the window's defaults):
  --folder DIR        the download folder; it must exist
  --per-zip N         media items per archive
  --zips N            archives to make
  --base NAME         first part of the archive names
  --from DATE --to DATE
                      only media captured on these days (YYYY-MM-DD, local time)
  --cookie-stdin      read a GoPro cookie string from standard input, for this run
  --remember          keep that cookie as the account's GoPro sign-in, sealed
  --quiet             print only the end
  --json              one JSON object a line on standard output
  --scheduled         as the schedule runs it: a desktop notification on a problem

Options of check: --folder, --cookie-stdin, --quiet, --json. It compares the
folder with the media list it keeps; a folder without one is listed first,
which needs the GoPro sign-in.

Exit codes: 0 everything requested is in the folder; 1 some items were not
fetched (check: missing or held twice); 2 a sign-in is needed; 3 a folder or
disk problem; 4 the cloud cannot be reached; 5 (check) an archive is damaged;
64 a usage error; 130 cancelled.
)";

}  // namespace brindlo::cli
