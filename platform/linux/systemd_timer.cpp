/*
 * Turns a backup timer into a pair of systemd unit files in the user's configuration folder, or
 * takes them away again. To set one, apply builds the ExecStart and OnCalendar text, writes the
 * service and then the timer, links the timer, and last asks a running user manager to reload.
 * File errors come back to the caller as text, while trouble with systemctl is dropped.
 */
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <system_error>
#include <thread>

#include "platform/files.h"
#include "platform/schedule.h"

extern char** environ;

// A systemd user timer and its service in the user's configuration; the
// timer is enabled by its link in timers.target.wants, as `systemctl enable`
// makes it, so it holds from the next login even with no user manager now.
namespace brindlo::platform {
namespace {

constexpr const char* kUnit = "brindlo-backup";
constexpr auto kSystemctlLimit = std::chrono::seconds(10);

// A relative or empty XDG_CONFIG_HOME is ignored in favour of ~/.config; "/cfg" gives
// /cfg/systemd/user.
std::filesystem::path unit_folder() {
  const char* config = std::getenv("XDG_CONFIG_HOME");
  const std::filesystem::path base =
      config != nullptr && *config == '/' ? std::filesystem::path(config) : home_folder() / ".config";
  return base / "systemd" / "user";
}

// One word of ExecStart: quoted, with what systemd would expand escaped.
std::string exec_word(const std::string& word) {
  // Quotes and backslashes get a backslash, while % and $ are doubled: 50%$x becomes "50%%$$x",
  // which systemd reads back as the original word.
  std::string quoted = "\"";
  for (const char c : word) {
    if (c == '"' || c == '\\') quoted += '\\';
    if (c == '%') quoted += '%';
    if (c == '$') quoted += '$';
    quoted += c;
  }
  return quoted + "\"";
}

std::string two_digits(int value) {
  char text[4];
  std::snprintf(text, sizeof text, "%02d", value);
  return text;
}

// For 3:05, a daily timer gives "*-*-* 03:05:00" and a weekly one with weekday 1 gives "Mon *-*-*
// 03:05:00". The remainder keeps a weekday of 7 inside the table, as Sunday.
std::string calendar(const BackupTimer& timer) {
  static constexpr const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  const std::string time = two_digits(timer.hour) + ":" + two_digits(timer.minute) + ":00";
  if (timer.every == BackupTimer::Every::week) return std::string(kDays[timer.weekday % 7]) + " *-*-* " + time;
  return "*-*-* " + time;
}

void write_text(const std::filesystem::path& file, const std::string& text) {
  auto out = OutputFile::create_beside(file, Access::shared);
  out.write(text);
  out.flush();
  out.close();
  // The rename comes after the close, so the final name leads to the earlier text until the new
  // text is complete.
  rename_file(out.path(), file);
}

// `systemctl --user ...` when a user manager runs; a bounded wait, and its
// outcome does not matter: the files are what lasts.
void tell_user_manager(const std::vector<std::string>& args) {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  std::error_code error;
  // Without this entry in the runtime folder no user manager is taken to be running, and nothing
  // is spawned.
  if (runtime == nullptr || !std::filesystem::exists(std::filesystem::path(runtime) / "systemd" / "private", error)) {
    return;
  }
  std::vector<std::string> words = {"systemctl", "--user"};
  words.insert(words.end(), args.begin(), args.end());
  // These pointers lead into the strings of words, which must stay unchanged until the spawn; the
  // null ends the list.
  std::vector<char*> argv;
  argv.reserve(words.size() + 1);
  for (auto& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  const int failed = posix_spawnp(&pid, "systemctl", &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (failed != 0) return;
  const auto deadline = std::chrono::steady_clock::now() + kSystemctlLimit;
  int status = 0;
  // WNOHANG returns 0 while the child still runs, so the loop ends on its exit or on a wait error.
  // Past the limit the child is killed, and the blocking wait then reaps it so no zombie stays.
  while (waitpid(pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

class SystemdTimer final : public Scheduler {
 public:
  std::optional<std::string> apply(const BackupTimer& timer, const std::vector<std::string>& command) override {
    const auto folder = unit_folder();
    const auto service = folder / (std::string(kUnit) + ".service");
    const auto timer_file = folder / (std::string(kUnit) + ".timer");
    const auto wants = folder / "timers.target.wants";
    const auto link = wants / timer_file.filename();
    std::error_code error;
    if (timer.every == BackupTimer::Every::off) {
      // Stopped while its unit file still exists. The link is removed first, so a failure further
      // on leaves the timer no longer enabled for the next login. A file that is already gone is
      // no error, so turning off twice succeeds.
      tell_user_manager({"stop", timer_file.filename().string()});
      for (const auto& file : {link, timer_file, service}) {
        std::filesystem::remove(file, error);
        if (error) return file.string() + ": " + error.message();
      }
      tell_user_manager({"daemon-reload"});
      return std::nullopt;
    }
    try {
      std::filesystem::create_directories(wants);
      std::string exec;
      // Each word is quoted separately, so a path with spaces stays one argument; the first gets
      // no leading space.
      for (const auto& word : command) exec += (exec.empty() ? "" : " ") + exec_word(word);
      write_text(service,
                 "[Unit]\n"
                 "Description=Brindlo backup of the GoPro cloud library\n"
                 "Documentation=man:brindlo(1)\n"
                 "\n"
                 "[Service]\n"
                 "Type=oneshot\n"
                 "ExecStart=" +
                     exec + "\n");
      write_text(timer_file,
                 "[Unit]\n"
                 "Description=Brindlo backup, " +
                     std::string(timer.every == BackupTimer::Every::week ? "weekly" : "daily") +
                     "\n"
                     "Documentation=man:brindlo(1)\n"
                     "\n"
                     "[Timer]\n"
                     "OnCalendar=" +
                     calendar(timer) +
                     "\n"
                     "Persistent=true\n"
                     "\n"
                     "[Install]\n"
                     "WantedBy=timers.target\n");
      // This looks at the link itself, not its target, so an existing link is kept even if it
      // dangles. Anything else under that name is removed first; if that fails, create_symlink
      // throws and the caller gets the reason. The target is relative to the wants folder:
      // ../brindlo-backup.timer.
      if (!std::filesystem::is_symlink(link, error)) {
        std::filesystem::remove(link, error);
        std::filesystem::create_symlink(std::filesystem::path("..") / timer_file.filename(), link);
      }
    } catch (const std::exception& failure) {
      return failure.what();
    }
    // The reload must come first, or the restart would use the old schedule still in the manager's
    // memory. Restart also starts a timer that was not running.
    tell_user_manager({"daemon-reload"});
    tell_user_manager({"restart", timer_file.filename().string()});
    return std::nullopt;
  }
};

}  // namespace

std::unique_ptr<Scheduler> make_user_scheduler() { return std::make_unique<SystemdTimer>(); }

}  // namespace brindlo::platform
