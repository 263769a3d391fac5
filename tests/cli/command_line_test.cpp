/*
 * Runs the program as a separate process, mostly its backup command, and checks what a user would
 * see: exit code, standard output, standard error and the files in the folder. The simulated cloud
 * starts at the first cloud() or backup() call, so library options must be set before that; faults
 * added to it make its answers slow, failing or incomplete. Most tests wait for the program
 * through run() or backup(), while the one that interrupts it uses start() and finish(), and the
 * one that needs a terminal calls spawn() itself.
 */
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <pty.h>

#include <thread>

#include "core/paths.h"
#include "tests/cli/cli_fixture.h"
#include "tests/support/closed_port.h"
#include "tests/support/small_disk.h"

namespace brindlo::testing {
namespace {

using devcloud::Endpoint;
using devcloud::Fault;

class Backup : public CommandLineTest {};

TEST_F(Backup, FetchesWhatTheFolderLacksAndSaysSoInPlainLines) {
  const auto first = backup({"--per-zip", "5", "--zips", "2", "--base", "Trip"});
  EXPECT_EQ(first.code, 0) << first.err;
  EXPECT_EQ(first.err, "");
  // Byte order sorts the upper-case T before the lower-case b. Comparing the whole list also shows
  // that no .part file stays behind.
  EXPECT_EQ(names_in(folder), (std::vector<std::string>{"Trip_1_of_2_Brindlo.zip", "Trip_2_of_2_Brindlo.zip",
                                                        "brindlo_archives.json", "gopro_media_cache.json"}));
  // Not a terminal: lines, never a bar.
  EXPECT_EQ(first.out.find('\r'), std::string::npos);
  EXPECT_NE(first.out.find("Found 10 new files. Will download 2 zips.\n"), std::string::npos) << first.out;
  EXPECT_NE(first.out.find("Archive 2: Trip_2_of_2_Brindlo.zip ("), std::string::npos) << first.out;
  EXPECT_NE(first.out.find("Progress: 100% "), std::string::npos) << first.out;
  EXPECT_LT(first.out.find("Found 10"), first.out.find("Archive 1:")) << first.out;

  // The settings saved in the window fill in what is not given.
  saved_settings({{"baseName", "Trip"}, {"perPage", 7}, {"maxZips", 1}});
  // With nothing given, perPage 7 and maxZips 1 decide: one archive of 7 items. Two archives are
  // there already, so the new one is 3 of 3.
  const auto second = backup({});
  EXPECT_EQ(second.code, 0) << second.err;
  EXPECT_TRUE(std::filesystem::exists(folder / "Trip_3_of_3_Brindlo.zip")) << "named for the highest number";
  EXPECT_NE(second.out.find("Found 7 new files."), std::string::npos) << second.out;

  // The limit given here beats the saved 7. maxZips is still 1, so 100 has to cover all that is
  // left for the next run to find nothing new.
  const auto quiet = backup({"--quiet", "--per-zip", "100"});
  EXPECT_EQ(quiet.code, 0) << quiet.err;
  EXPECT_EQ(quiet.out, "Done: everything requested is in " + folder.string() + ".\n");
  const auto nothing = backup({"--quiet"});
  EXPECT_EQ(nothing.code, 0) << nothing.err;
  EXPECT_EQ(nothing.out, "Nothing new: everything requested is already in " + folder.string() + ".\n");
}

TEST_F(Backup, JsonIsOneObjectALineAndNothingElse) {
  options.library.items = 12;
  // The dates take in the whole library, so all 12 items stay and make archives of 5, 5 and 2.
  const auto done = backup({"--json", "--per-zip", "5", "--zips", "3", "--from", "2000-01-01", "--to", "2099-12-31"});
  ASSERT_EQ(done.code, 0) << done.err;
  const auto lines = json_lines(done.out);
  // One start, one listing, three archives and one summary make six; progress lines come on top.
  ASSERT_GE(lines.size(), 6u);
  std::vector<std::string> events;
  for (const auto& line : lines) {
    // Only a change of event is recorded, so a row of progress lines counts once and the order can
    // be checked whatever their number.
    if (events.empty() || events.back() != line["event"]) events.push_back(line["event"]);
  }
  EXPECT_EQ(events.front(), "start");
  EXPECT_EQ(events[1], "listing");
  EXPECT_EQ(events.back(), "summary");
  EXPECT_EQ(lines.front()["from"], "2000-01-01");
  EXPECT_EQ(lines[1]["items"], 12);
  EXPECT_EQ(lines[1]["archives"], 3);
  std::vector<long long> numbers;
  for (const auto& line : lines) {
    if (line["event"] == "archive") {
      numbers.push_back(line["number"]);
      EXPECT_EQ(line["bytes"],
                static_cast<long long>(std::filesystem::file_size(folder / line["name"].get<std::string>())));
    }
    if (line["event"] == "progress") {
      EXPECT_LE(line["bytes"].get<long long>(), line["total"].get<long long>());
    }
  }
  EXPECT_EQ(numbers, (std::vector<long long>{1, 2, 3}));
  EXPECT_EQ(lines.back()["exit"], 0);
  EXPECT_EQ(lines.back()["items"], 12);
}

// Each exit code, from the outside.
TEST_F(Backup, ExitCodesSayWhatHappened) {
  saved_settings({{"retries", 1}});
  // Writes the config that points the program at the cloud; run(), used for the first cases, does
  // not do that.
  cloud();

  const auto bad_cookie = run({"backup", "--cookie-stdin", "--folder", folder.string()}, "foo=bar\n");
  EXPECT_EQ(bad_cookie.code, 2) << bad_cookie.err;
  EXPECT_NE(bad_cookie.err.find("no GoPro cookie"), std::string::npos) << bad_cookie.err;
  EXPECT_EQ(bad_cookie.out, "");

  // This cookie has the parts that the one above lacks, so it gets as far as the cloud, which
  // refuses it. Both cases give 2.
  const auto expired =
      run({"backup", "--cookie-stdin", "--folder", folder.string()}, "gp_access_token=expired; gp_user_id=x\n");
  EXPECT_EQ(expired.code, 2) << expired.err;
  EXPECT_NE(expired.err.find("Authentication Failed"), std::string::npos) << expired.err;

  const auto no_sign_in = run({"backup", "--folder", folder.string()});
  EXPECT_EQ(no_sign_in.code, 2) << no_sign_in.err;
  EXPECT_NE(no_sign_in.err.find("No Brindlo account is signed in"), std::string::npos) << no_sign_in.err;

  // The cookie is no good either, yet the code is 3: the folder problem is reported ahead of the
  // sign-in.
  const auto gone = run({"backup", "--cookie-stdin", "--folder", (temp / "nowhere").string()}, "x");
  EXPECT_EQ(gone.code, 3) << gone.err;
  EXPECT_NE(gone.err.find((temp / "nowhere").string()), std::string::npos) << gone.err;

  int fault = cloud().add_fault(Fault::status_on(Endpoint::media_search, 503));
  // Without a list the run has to ask media_search, where the fault sits. remove() does nothing if
  // there is no such file.
  std::filesystem::remove(folder / "gopro_media_cache.json");
  const auto no_listing = backup({});
  EXPECT_EQ(no_listing.code, 4) << no_listing.err;
  cloud().remove_fault(fault);

  // The first zip is served and later ones fail, so of 3 archives of 4 items two are not made,
  // which leaves 8 items to list.
  fault = cloud().add_fault(Fault::status_on(Endpoint::media_zip, 500).after(1));
  const auto failed = backup({"--per-zip", "4", "--zips", "3"});
  EXPECT_EQ(failed.code, 1) << failed.err;
  // The items of the two archives not made, one a line: name, capture date, reason.
  std::istringstream lines(failed.err);
  int listed = 0;
  for (std::string line; std::getline(lines, line);) {
    // Two tabs part the three fields; that tells item lines from other text on stderr.
    if (std::count(line.begin(), line.end(), '\t') == 2) ++listed;
  }
  EXPECT_EQ(listed, 8) << failed.err;
  cloud().remove_fault(fault);

  // A folder with no room left is named before any run.
  const SmallDisk disk(temp / "full", 64 * 1024);
  // Where the small disk cannot be mounted, this case is skipped.
  if (disk.mounted()) {
    std::ofstream fill(temp / "full" / "fill", std::ios::binary);
    const std::string block(4096, 'x');
    // 64 blocks of 4 KiB are 256 KiB, four times the disk, so a write fails and ends the loop with
    // the disk full.
    for (int i = 0; i < 64 && fill.write(block.data(), static_cast<std::streamsize>(block.size())); ++i) {
    }
    fill.close();
    const auto full = run({"backup", "--cookie-stdin", "--folder", (temp / "full").string()}, cloud().valid_cookie());
    EXPECT_EQ(full.code, 3) << full.err;
    EXPECT_NE(full.err.find("There is no free space in " + (temp / "full").string()), std::string::npos) << full.err;
  }

  // A folder whose media list cannot be written is a folder problem.
  std::filesystem::remove(folder / "gopro_media_cache.json");
  // A directory under the list's name makes writing it fail even for root, whom file permissions
  // would not stop.
  std::filesystem::create_directory(folder / "gopro_media_cache.json");
  const auto stuck = backup({});
  EXPECT_EQ(stuck.code, 3) << stuck.err;
}

// Every zip leaves out its first item: the retries fetch all but the very
// first, and exactly that one is listed, as the run itself found.
TEST_F(Backup, TheItemsTheCloudLeftOutAreTheOnesListed) {
  saved_settings({{"retries", 1}});
  // Of items 0 to 9 the two zips lack 0 and 5. Asked for again together, 0 comes first and is left
  // out once more while 5 arrives.
  cloud().add_fault(Fault::leave_out(1));
  const auto done = backup({"--json", "--per-zip", "5", "--zips", "2"});
  EXPECT_EQ(done.code, 1) << done.err;
  const Json cache = Json::parse(read_text(folder / "gopro_media_cache.json"));
  const std::string first = cache["media"][0]["filename"];
  std::vector<std::string> missing;
  for (const auto& line : json_lines(done.out)) {
    if (line["event"] == "missing") missing.push_back(line["name"]);
  }
  EXPECT_EQ(missing, std::vector<std::string>{first}) << done.out;
  // Stderr has to begin with that item's line, with no other text before it.
  EXPECT_EQ(done.err.substr(0, first.size() + 1), first + "\t") << done.err;
  EXPECT_EQ(json_lines(done.out).back()["exit"], 1);
}

// A cloud that does not answer is not a sign-in to renew.
TEST_F(Backup, ACloudOutOfReachAtSignInIsACloudProblem) {
  // Takes the place of cloud(), which would point the config at a live server. For the same reason
  // the loop calls run() and not backup().
  configure(closed_port_url());
  for (const std::string command : {"backup", "check"}) {
    const auto done =
        run({command, "--cookie-stdin", "--folder", folder.string()}, "gp_access_token=a; gp_user_id=b\n");
    EXPECT_EQ(done.code, 4) << command << ": " << done.err;
    EXPECT_NE(done.err.find("GoPro cannot be reached"), std::string::npos) << done.err;
  }
}

TEST_F(Backup, UsageErrorsExit64AndWriteNothingToStdout) {
  // Among the rules broken: an unknown option, a number that is zero or no number, a missing
  // value, a day that does not exist (February 2024 ends on the 29th), one date without the other,
  // dates in the wrong order, options that exclude each other, and an option of another command.
  const std::vector<std::vector<std::string>> cases = {
      {"backup", "--bogus"},
      {"backup", "--per-zip", "0"},
      {"backup", "--per-zip", "ten"},
      {"backup", "--zips"},
      {"backup", "--from", "2024-02-30", "--to", "2024-03-01"},
      {"backup", "--from", "2024-03-01"},
      {"backup", "--from", "2024-03-02", "--to", "2024-03-01"},
      {"backup", "--remember"},
      {"backup", "--quiet", "--json"},
      {"check", "--per-zip", "3"},
      {"schedule"},
      {"schedule", "hourly"},
      {"schedule", "daily", "--at", "25:00"},
      {"frobnicate"},
      {"--version", "extra"},
  };
  for (const auto& args : cases) {
    // The cloud is not started: arguments are refused before a config or a sign-in is needed.
    const auto done = run(args);
    // 64 is EX_USAGE in sysexits.h. Some cases hold a single argument, so args[1] is read only
    // where it exists.
    EXPECT_EQ(done.code, 64) << args[0] << " " << (args.size() > 1 ? args[1] : "");
    EXPECT_EQ(done.out, "");
    EXPECT_NE(done.err.find("brindlo --help"), std::string::npos);
  }
}

TEST_F(Backup, HelpAndVersion) {
  cloud();
  const auto help = run({"--help"});
  EXPECT_EQ(help.code, 0) << help.err;
  EXPECT_NE(help.out.find("brindlo backup [options]"), std::string::npos);
  const auto version = run({"--version"});
  EXPECT_EQ(version.code, 0) << version.err;
  EXPECT_EQ(version.out, "brindlo 1.0.0\n");
}

// The window's single-instance name held on the session bus, as an open
// window holds it: the command line neither needs it nor defers to it.
TEST_F(Backup, RunsBesideAnOpenWindow) {
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  ASSERT_NE(bus, nullptr) << "the suite runs on a private session bus";
  // The name comes from this test's own data folder, which the program reaches through
  // LOCALAPPDATA. Flag 4 tells the bus not to queue the request, so it is granted or refused at
  // once.
  GVariant* owned =
      g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                  "RequestName", g_variant_new("(su)", instance_id(data()).c_str(), 4U),
                                  G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
  ASSERT_NE(owned, nullptr);
  guint32 reply = 0;
  g_variant_get(owned, "(u)", &reply);
  g_variant_unref(owned);
  EXPECT_EQ(reply, 1U) << "the test owns the window's name";
  const auto done = backup({"--per-zip", "6", "--zips", "1"});
  EXPECT_EQ(done.code, 0) << done.err;
  EXPECT_TRUE(std::filesystem::exists(folder / "1_of_1_Brindlo.zip"));
  // Let go only after the backup, so that the name is held for the whole run.
  g_object_unref(bus);
}

// Ctrl-C cancels as Cancel does: the archive on its way is removed, the ones
// made stay, and the record knows only those.
TEST_F(Backup, InterruptDuringATransferLeavesNothingBehind) {
  // The first archive comes at full speed and the second slowly, so the signal finds one finished
  // and one in transfer.
  cloud().add_fault(Fault::slow(Endpoint::media_zip, 8 * 1024).after(1));
  const pid_t pid = start({"backup", "--cookie-stdin", "--folder", folder.string(), "--per-zip", "4", "--zips", "3"},
                          cloud().valid_cookie());
  const auto partial = folder / "2_of_3_Brindlo.part";
  ASSERT_TRUE(eventually([&] {
    std::error_code error;
    // On failure file_size() returns the largest value, which is also above 0; only `error` tells
    // that the file is not there yet.
    return std::filesystem::file_size(partial, error) > 0 && !error;
  })) << "the second archive never started";
  kill(pid, SIGINT);
  const auto done = finish(pid, 10s);
  EXPECT_EQ(done.code, 130) << done.err;
  EXPECT_EQ(names_in(folder),
            (std::vector<std::string>{"1_of_3_Brindlo.zip", "brindlo_archives.json", "gopro_media_cache.json"}));
}

// On a terminal a bar, redrawn in place; NO_COLOR and TERM=dumb turn it off.
TEST_F(Backup, ABarOnATerminalOnly) {
  // Bigger items and a slowed transfer give the bar time to be drawn. The sizes have to be set
  // before cloud() below builds the server.
  options.library.min_size = 64 * 1024;
  options.library.max_size = 128 * 1024;
  cloud().add_fault(Fault::slow(Endpoint::media_zip, 2 * 1024 * 1024));
  // Runs one backup with a pseudo-terminal as its standard output and returns all that it printed.
  // The folder keeps what earlier calls fetched, so the three calls need 18 items for each to have
  // 6 new ones.
  const auto on_pty = [&](const std::vector<std::string>& env) {
    int master = -1;
    int slave = -1;
    winsize size = {24, 100, 0, 0};
    EXPECT_EQ(openpty(&master, &slave, nullptr, nullptr, &size), 0);
    const std::string name = ttyname(slave);
    const pid_t pid = spawn(
        {program().string(), "backup", "--cookie-stdin", "--folder", folder.string(), "--per-zip", "6", "--zips", "1"},
        environment(env), temp / "cookie", name, temp / "pty-err");
    // With this side still open here, read() would not report the child's end and the loop below
    // would hang.
    close(slave);
    std::string seen;
    char buffer[4096];
    // Read to the end before the child is awaited: a full terminal buffer would block its writes
    // and it could not exit.
    for (;;) {
      const ssize_t got = read(master, buffer, sizeof buffer);
      if (got <= 0) break;  // EIO once the child has closed its side
      seen.append(buffer, static_cast<size_t>(got));
    }
    close(master);
    EXPECT_EQ(finish_child(pid, 30s), 0) << read_text(temp / "pty-err");
    return seen;
  };
  write_text(temp / "cookie", cloud().valid_cookie());
  const std::string bar = on_pty({});
  // Looks for the bracket too, since a terminal turns each newline into \r\n and plain lines
  // therefore hold \r as well.
  EXPECT_NE(bar.find("\r["), std::string::npos) << bar;
  EXPECT_NE(bar.find(" left"), std::string::npos) << bar;
  EXPECT_NE(bar.find("MB/s"), std::string::npos) << bar;
  // By default environment() unsets NO_COLOR and sets TERM=xterm. Each entry replaces only its own
  // variable, so each is shown to be enough by itself.
  for (const std::string off : {"NO_COLOR=1", "TERM=dumb"}) {
    const std::string lines = on_pty({off});
    EXPECT_EQ(lines.find("\r["), std::string::npos) << off;
    EXPECT_NE(lines.find("Progress: "), std::string::npos) << off;
  }
}

}  // namespace
}  // namespace brindlo::testing
