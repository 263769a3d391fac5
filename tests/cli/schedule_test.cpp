/*
 * Drives the command-line program's schedule and scheduled-backup commands against a local cloud,
 * then checks exit codes, unit files, saved settings and desktop notifications. Every fixture case
 * but the refusal one begins with signed_in(), which puts a sealed session and a settings file on
 * disk before the program starts. The notification service lives on its own thread with its own
 * main loop and hands received text to the test thread through a list guarded by a mutex. The
 * calendar case runs no program: it calls next_run directly under a fixed time zone.
 */
#include <gio/gio.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <mutex>
#include <thread>

#include "account/account.h"
#include "account/account_files.h"
#include "platform/linux/secret_store.h"
#include "shell/backup_schedule.h"
#include "tests/cli/cli_fixture.h"
#include "tests/support/closed_port.h"

namespace brindlo::testing {
namespace {

using devcloud::Endpoint;
using devcloud::Fault;

constexpr const char* kEmail = "ann@example.test";

// org.freedesktop.Notifications on the suite's private session bus, keeping
// what it was sent.
class NotificationService {
 public:
  // The thread starts in the constructor's body because thread_ is declared before loop_, ready_,
  // mutex_ and sent_, which the thread uses and which must be built first.
  NotificationService() {
    thread_ = std::thread([this] {
      GMainContext* context = g_main_context_new();
      // GDBus delivers calls for an object in the context that was the thread's default when the
      // object was registered, so this push has to come before the registration.
      g_main_context_push_thread_default(context);
      loop_ = g_main_loop_new(context, FALSE);
      GError* error = nullptr;
      GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
      if (bus != nullptr) {
        static const char* kXml =
            "<node><interface name='org.freedesktop.Notifications'><method name='Notify'>"
            "<arg type='s' direction='in'/><arg type='u' direction='in'/><arg type='s' direction='in'/>"
            "<arg type='s' direction='in'/><arg type='s' direction='in'/><arg type='as' direction='in'/>"
            "<arg type='a{sv}' direction='in'/><arg type='i' direction='in'/><arg type='u' direction='out'/>"
            "</method></interface></node>";
        GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(kXml, nullptr);
        // The lambda captures nothing, so it converts to the plain function pointer GDBus takes;
        // the service itself arrives as the user data given at registration.
        static const GDBusInterfaceVTable kTable = {
            [](GDBusConnection*, const char*, const char*, const char*, const char*, GVariant* parameters,
               GDBusMethodInvocation* invocation, gpointer self) {
              const char* title = nullptr;
              const char* body = nullptr;
              // Children count from 0, so 3 and 4 are the fourth and fifth arguments in the XML
              // above. "&s" lends a pointer into the variant instead of copying, so nothing is
              // freed here and keep() gets its own string.
              g_variant_get_child(parameters, 3, "&s", &title);
              g_variant_get_child(parameters, 4, "&s", &body);
              static_cast<NotificationService*>(self)->keep(std::string(title) + "\n" + body);
              g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", 1U));
            },
            nullptr,
            nullptr,
            {}};
        // The object is in place before the name is requested, so a caller that finds the name
        // also finds something to answer it. The registration holds its own reference to the
        // interface, which lets the node info go right after.
        g_dbus_connection_register_object(bus, "/org/freedesktop/Notifications", info->interfaces[0], &kTable, this,
                                          nullptr, nullptr);
        g_dbus_node_info_unref(info);
        GVariant* owned =
            g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                        "RequestName", g_variant_new("(su)", "org.freedesktop.Notifications", 4U),
                                        nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
        if (owned != nullptr) g_variant_unref(owned);
        // Set before the loop runs because g_main_loop_run blocks until the destructor quits it. A
        // call that arrives in between waits in the context.
        ready_ = true;
        g_main_loop_run(loop_);
        g_object_unref(bus);
      }
      g_clear_error(&error);
      g_main_loop_unref(loop_);
      g_main_context_pop_thread_default(context);
      g_main_context_unref(context);
    });
    CommandLineTest::eventually([this] { return ready_.load(); }, 5s);
  }
  // ready_ can be true before the loop is running, and a quit sent that early would be undone when
  // the loop starts, leaving join() to wait forever. Hence the wait for a running loop first. The
  // join comes before the members go, since the thread uses them.
  ~NotificationService() {
    while (loop_ == nullptr || !g_main_loop_is_running(loop_)) std::this_thread::sleep_for(1ms);
    g_main_loop_quit(loop_);
    thread_.join();
  }
  // Returns a copy made under the lock, so the caller can index it while the service thread adds
  // more.
  std::vector<std::string> sent() {
    std::lock_guard lock(mutex_);
    return sent_;
  }

 private:
  void keep(std::string text) {
    std::lock_guard lock(mutex_);
    sent_.push_back(std::move(text));
  }
  std::thread thread_;
  std::atomic<GMainLoop*> loop_{nullptr};
  std::atomic<bool> ready_{false};
  std::mutex mutex_;
  std::vector<std::string> sent_;
};

class Schedule : public CommandLineTest {
 protected:
  // Systemd's user unit folder inside the test's temporary directory. A refused schedule command
  // must leave it uncreated.
  std::filesystem::path units() const { return temp / "config" / "systemd" / "user"; }

  // An account signed in and remembered, as the window leaves it: its token
  // sealed in the data folder, first-run setup done.
  void signed_in() {
    cloud().accounts().add_account(kEmail, "secret-pw");
    const std::string token = cloud().accounts().issue_token(kEmail);
    auto store = platform::make_libsecret_store();
    const auto sealed = platform::make_sealing_protector(*store)->protect(token, kAccountTokenPurpose);
    // The result is empty when sealing fails, so it is checked before *sealed is read below.
    ASSERT_TRUE(sealed) << "the suite's Secret Service did not answer";
    write_file(data() / "brindlo_session.json", Json{{"token", *sealed}}.dump());
    saved_settings({{"setup_complete", true}});
  }

  // Reads the file anew at each call, so it shows what the latest run of the program wrote. A file
  // without the key gives a null Json.
  Json kept() {
    return Json::parse(read_text(data() / ("brindlo_settings_" + account_file_id(kEmail) + ".json")))
        .value("backupSchedule", Json());
  }

  // The unit files as systemd reads them; "" when it finds nothing wrong.
  std::string verify() {
    // Both units are named so that the service is checked along with the timer that starts it.
    const pid_t pid =
        spawn({"/usr/bin/systemd-analyze", "verify", "--user", "--man=no", (units() / "brindlo-backup.timer").string(),
               (units() / "brindlo-backup.service").string()},
              {}, "/dev/null", temp / "verify-out", temp / "verify-err");
    const auto code = finish_child(pid, 30s);
    // When finish_child gives no exit code, the text says "exit -1" rather than passing for
    // success.
    return code == 0 ? std::string()
                     : "exit " + std::to_string(code.value_or(-1)) + ": " + read_text(temp / "verify-err");
  }
};

// The three runs build on each other: weekly is given neither a time nor a day, so it has to find
// 07:30 in what daily saved, and off has to remove what both wrote.
TEST_F(Schedule, DailyWeeklyAndOffWriteAndRemoveTheUserTimer) {
  signed_in();
  const auto daily = run({"schedule", "daily", "--at", "07:30"});
  ASSERT_EQ(daily.code, 0) << daily.err;
  EXPECT_NE(daily.out.find("Backups run daily at 07:30; the next one on "), std::string::npos) << daily.out;
  const std::string timer = read_text(units() / "brindlo-backup.timer");
  EXPECT_NE(timer.find("\nOnCalendar=*-*-* 07:30:00\n"), std::string::npos) << timer;
  EXPECT_NE(timer.find("\nPersistent=true\n"), std::string::npos) << timer;
  const std::string service = read_text(units() / "brindlo-backup.service");
  EXPECT_NE(service.find("ExecStart=\"" + program().string() + "\" \"backup\" \"--scheduled\"\n"), std::string::npos)
      << service;
  // read_symlink gives the stored text, not the resolved file. From inside timers.target.wants,
  // ".." leads back to the folder that holds the timer.
  EXPECT_EQ(std::filesystem::read_symlink(units() / "timers.target.wants" / "brindlo-backup.timer"),
            "../brindlo-backup.timer");
  EXPECT_EQ(verify(), "");
  EXPECT_EQ(kept()["every"], "daily");
  EXPECT_EQ(kept()["at"], "07:30");

  const auto weekly = run({"schedule", "weekly"});
  ASSERT_EQ(weekly.code, 0) << weekly.err;
  // In the order of tm_wday, which counts from Sunday as 0: on a Wednesday the index is 3 and the
  // expected line is "OnCalendar=Wed *-*-* 07:30:00".
  static constexpr const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  const std::time_t now = std::time(nullptr);
  std::tm today{};
  localtime_r(&now, &today);
  EXPECT_NE(read_text(units() / "brindlo-backup.timer")
                .find(std::string("\nOnCalendar=") + kDays[today.tm_wday] + " *-*-* 07:30:00\n"),
            std::string::npos)
      << "weekly, on today's weekday, at the time kept";
  EXPECT_EQ(verify(), "");

  const auto off = run({"schedule", "off"});
  ASSERT_EQ(off.code, 0) << off.err;
  EXPECT_EQ(off.out, "Automatic backups are off.\n");
  EXPECT_FALSE(std::filesystem::exists(units() / "brindlo-backup.timer"));
  EXPECT_FALSE(std::filesystem::exists(units() / "brindlo-backup.service"));
  // Asks about the link itself: exists() follows links and would also be false for one left
  // dangling after the timer's removal.
  EXPECT_FALSE(std::filesystem::is_symlink(units() / "timers.target.wants" / "brindlo-backup.timer"));
  // Turning backups off keeps the schedule entry and marks it, rather than deleting it.
  EXPECT_EQ(kept()["every"], "off");
}

// Where a user manager can run here, the timer it is given starts and is
// active; where none can (a container without systemd), the case skips.
TEST_F(Schedule, AUserManagerStartsTheTimer) {
  signed_in();
  const auto runtime = temp / "run";
  std::filesystem::create_directories(runtime);
  // The XDG rules ask for a runtime directory that only its owner can access.
  std::filesystem::permissions(runtime, std::filesystem::perms::owner_all);
  const std::vector<std::string> env = {"XDG_RUNTIME_DIR=" + runtime.string()};
  const pid_t manager = spawn({"/lib/systemd/systemd", "--user"}, environment(env), "/dev/null", temp / "manager-out",
                              temp / "manager-err");
  // Becomes true once waitpid has collected the manager. From then on its process id may belong to
  // another process, so it must be neither signalled nor waited for again.
  bool ended = false;
  eventually(
      [&] {
        int status = 0;
        ended = waitpid(manager, &status, WNOHANG) == manager;
        return ended || std::filesystem::exists(runtime / "systemd" / "private");
      },
      5s);
  if (ended || !std::filesystem::exists(runtime / "systemd" / "private")) {
    if (!ended) {
      kill(manager, SIGKILL);
      finish_child(manager, 5s);
    }
    GTEST_SKIP() << "no user manager can run here: " << read_text(temp / "manager-err");
  }
  // The same environment goes to the program and to systemctl below, so both reach the manager
  // started here.
  const auto daily = run({"schedule", "daily", "--at", "03:00"}, {}, env);
  EXPECT_EQ(daily.code, 0) << daily.err;
  const pid_t active = spawn({"systemctl", "--user", "is-active", "brindlo-backup.timer"}, environment(env),
                             "/dev/null", temp / "active-out", temp / "active-err");
  // is-active exits with 0 only when the unit is active.
  EXPECT_EQ(finish_child(active, 10s), 0) << read_text(temp / "active-out") << read_text(temp / "active-err");
  kill(manager, SIGTERM);
  EXPECT_TRUE(finish_child(manager, 10s).has_value());
}

TEST_F(Schedule, NeedsASignedInAccount) {
  cloud();
  const auto refused = run({"schedule", "daily"});
  EXPECT_EQ(refused.code, 2) << refused.err;
  EXPECT_NE(refused.err.find("No Brindlo account is signed in"), std::string::npos) << refused.err;
  // The refusal comes before anything is written: not even the folder exists.
  EXPECT_FALSE(std::filesystem::exists(units()));
}

// The schedule's run: the account's remembered GoPro sign-in, its outcome kept
// for the preferences, and a notification that says what to do when it ends
// with a problem.
TEST_F(Schedule, AScheduledRunKeepsItsOutcomeAndSpeaksUpOnAProblem) {
  signed_in();
  NotificationService notifications;
  // This run gets the cookie on standard input and stores it; the scheduled runs below get none
  // and depend on it.
  const auto remembered =
      run({"backup", "--cookie-stdin", "--remember", "--folder", folder.string(), "--per-zip", "4", "--zips", "1"},
          cloud().valid_cookie());
  ASSERT_EQ(remembered.code, 0) << remembered.err;
  EXPECT_EQ(remembered.err, "");

  const auto scheduled = run({"backup", "--scheduled", "--folder", folder.string(), "--zips", "1"});
  EXPECT_EQ(scheduled.code, 0) << scheduled.err << scheduled.out;
  // The outcome kept is the run's exit code: 0 here, 2 after the sign-in has expired.
  EXPECT_EQ(kept()["lastOutcome"], 0);
  EXPECT_TRUE(kept()["lastRun"].is_number_integer());
  EXPECT_TRUE(notifications.sent().empty()) << "nothing to say";

  // Characters 16 to 47 of the cookie are the token to expire, so this depends on how the test
  // cookie is laid out.
  cloud().expire_token(cloud().valid_cookie().substr(16, 32));
  const auto expired = run({"backup", "--scheduled", "--folder", folder.string()});
  EXPECT_EQ(expired.code, 2) << expired.err << expired.out;
  EXPECT_EQ(kept()["lastOutcome"], 2);
  // The text arrives on the service's thread, so it is waited for. The assertion also guards the
  // index 0 below.
  ASSERT_TRUE(eventually([&] { return !notifications.sent().empty(); }, 5s));
  EXPECT_NE(notifications.sent()[0].find("sign in to GoPro again"), std::string::npos) << notifications.sent()[0];
}

// With the account's remembered sign-in, a cloud out of reach is a cloud
// problem: nothing to renew.
TEST_F(Schedule, ACloudOutOfReachIsNoSignInToRenew) {
  signed_in();
  const auto remembered =
      run({"backup", "--cookie-stdin", "--remember", "--folder", folder.string(), "--per-zip", "4", "--zips", "1"},
          cloud().valid_cookie());
  ASSERT_EQ(remembered.code, 0) << remembered.err;
  // Leaves the commands below no cached listing to work from.
  std::filesystem::remove(folder / "gopro_media_cache.json");
  const std::string closed = closed_port_url();
  const std::string open = cloud().base_url();
  // Everything out of reach, then GoPro alone.
  for (const auto& [account, gopro] : {std::pair{closed, closed}, std::pair{open, closed}}) {
    write_file(temp / "app" / "resources" / "config.json",
               Json{{"WORKER_URL", account + "/account/"}, {"GOPRO_API_URL", gopro}, {"GOPRO_WEB_URL", gopro}}.dump());
    for (const std::string command : {"backup", "check"}) {
      const auto done = run({command, "--folder", folder.string()});
      // Exit code 4 sets an unreachable cloud apart from the 2 that an expired sign-in gives.
      EXPECT_EQ(done.code, 4) << command << " " << (account == closed ? "both" : "GoPro") << ": " << done.err;
    }
  }
}

// One row of the table below. The weekday counts from Sunday as 0 and plays no part in the daily
// rows.
struct NextRun {
  const char* now;  // local, TZ=UTC
  platform::BackupTimer::Every every;
  int weekday;
  const char* next;
};

TEST(NextRun, IsTheNextTimeOnTheCalendar) {
  // With UTC as local time, the wall-clock times in the table can be converted with timegm and
  // gmtime. tzset makes the C library take up the new value.
  setenv("TZ", "UTC", 1);
  tzset();
  using Every = platform::BackupTimer::Every;
  // 21 December 2026 is a Monday. In the last row Friday (5) is four days after Monday (1), giving
  // the 25th; in the row before it, Monday's 07:30 has passed at 08:00, so the run moves seven
  // days on to the 28th.
  const NextRun cases[] = {
      {"2026-12-21 06:00", Every::day, 0, "2026-12-21 07:30"},   // later today
      {"2026-12-21 07:30", Every::day, 0, "2026-12-22 07:30"},   // at the time itself: tomorrow
      {"2026-12-31 23:00", Every::day, 0, "2027-01-01 07:30"},   // over the year's end
      {"2026-12-21 06:00", Every::week, 1, "2026-12-21 07:30"},  // a Monday, before the time
      {"2026-12-21 08:00", Every::week, 1, "2026-12-28 07:30"},
      {"2026-12-21 08:00", Every::week, 5, "2026-12-25 07:30"},
  };
  for (const auto& row : cases) {
    // Zeroed because the format has no seconds and strptime would leave that field as it was.
    std::tm now{};
    strptime(row.now, "%Y-%m-%d %H:%M", &now);
    platform::BackupTimer timer{row.every, 7, 30, row.weekday};
    const auto next = next_run(timer, std::chrono::system_clock::from_time_t(timegm(&now)));
    ASSERT_TRUE(next) << row.now;
    const std::time_t at = std::chrono::system_clock::to_time_t(*next);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M", std::gmtime(&at));
    EXPECT_STREQ(text, row.next) << row.now;
  }
  // A default timer has no next run, and the result is empty.
  EXPECT_FALSE(next_run(platform::BackupTimer{}, std::chrono::system_clock::now()));
}

}  // namespace
}  // namespace brindlo::testing
