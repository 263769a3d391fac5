// brindlo.exe, the command line built for Windows, as a user runs it, under
// Wine: against the simulated cloud on this machine, in a folder whose name
// is outside every ANSI code page, with the sessions sealed through DPAPI.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "platform/secrets.h"
#include "tests/cli/cli_fixture.h"
#include "tools/devcloud/accounts.h"

namespace brindlo::testing {
namespace {

constexpr const char* kEmail = "wine@example.com";

std::string setting(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : "";
}

// The Windows name of a file here: Wine maps / onto drive Z:.
std::string windows_path(const std::filesystem::path& path) {
  std::string text = "Z:" + path.string();
  for (char& c : text) {
    if (c == '/') c = '\\';
  }
  return text;
}

class WineCommandLine : public CommandLineTest {
 protected:
  WineCommandLine() {
    const std::filesystem::path exe = setting("BRINDLO_WINDOWS_PROGRAM");
    for (const char* file : {"brindlo.exe", "libgcrypt-20.dll", "libgpg-error-0.dll"}) {
      std::filesystem::copy_file(exe.parent_path() / file, temp / "app" / file);
    }
    folder = temp / "Fotos Größe" / "写真";
    std::filesystem::create_directories(folder);
  }

  void SetUp() override {
    if (setting("BRINDLO_WINDOWS_PROGRAM").empty() || setting("BRINDLO_WINE_RUN").empty()) {
      GTEST_SKIP() << "run by make test-windows, which names the Windows build";
    }
    // Wine sets LOCALAPPDATA from its own profile: the data folder is the
    // prefix's, emptied for each case.
    std::filesystem::remove_all(wine_data());
  }

  std::filesystem::path wine_data() const {
    const char* user = std::getenv("USER");
    return std::filesystem::path(setting("BRINDLO_WINEPREFIX")) / "drive_c" / "users" /
           (user != nullptr ? user : "root") / "AppData" / "Local" / "Brindlo";
  }

  // The program under Wine, its output in files; no shell.
  Finished wine(const std::vector<std::string>& args, const std::string& input = {},
                std::chrono::milliseconds limit = 60s) {
    return wine_finish(wine_start(args, input), limit);
  }

  pid_t wine_start(const std::vector<std::string>& args, const std::string& input = {}) {
    ++runs_;
    write_text(temp / ("win-in" + std::to_string(runs_)), input);
    std::vector<std::string> argv = {setting("BRINDLO_WINE_RUN"), setting("BRINDLO_WINEPREFIX"),
                                     (temp / "app" / "brindlo.exe").string()};
    argv.insert(argv.end(), args.begin(), args.end());
    // Wine reads its arguments in the locale's encoding: UTF-8 here.
    const auto env = environment({"LC_ALL=C.UTF-8"});
    const pid_t pid = spawn(argv, env, temp / ("win-in" + std::to_string(runs_)), output(), errors());
    EXPECT_GT(pid, 0);
    return pid;
  }

  Finished wine_finish(pid_t pid, std::chrono::milliseconds limit) {
    Finished done;
    done.code = finish_child(pid, limit).value_or(-1);
    done.out = read_text(output());
    done.err = read_text(errors());
    return done;
  }

  std::vector<std::string> backup_args(std::vector<std::string> more) const {
    more.insert(more.begin(), {"backup", "--folder", windows_path(folder)});
    return more;
  }

  // An account signed in as the window leaves it: its token sealed by DPAPI
  // for its purpose, in this Wine prefix's user profile.
  void signed_in() {
    cloud().accounts().add_account(kEmail, "secret-pw");
    const std::string token = cloud().accounts().issue_token(kEmail);
    const std::filesystem::path tool =
        std::filesystem::path(setting("BRINDLO_WINDOWS_PROGRAM")).parent_path() / "windows_seal_tool.exe";
    write_text(temp / "token", token);
    const pid_t pid = spawn({setting("BRINDLO_WINE_RUN"), setting("BRINDLO_WINEPREFIX"), tool.string(),
                             std::string(platform::kAccountTokenPurpose)},
                            environment({}), temp / "token", temp / "sealed", temp / "seal-err");
    ASSERT_EQ(finish_child(pid, 60s), 0) << read_text(temp / "seal-err");
    const std::string sealed = read_text(temp / "sealed");
    ASSERT_TRUE(sealed.starts_with("brindlo-dpapi:")) << sealed;
    write_file(wine_data() / "brindlo_session.json", Json{{"token", sealed}}.dump());
    write_file(wine_data() / "brindlo_settings.json", Json{{"setup_complete", true}}.dump());
  }

  // Every file in the data folder, read whole.
  std::string data_files() const {
    std::string all;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(wine_data())) {
      if (entry.is_regular_file()) all += read_text(entry.path());
    }
    return all;
  }

 private:
  std::filesystem::path output() const { return temp / ("win-out" + std::to_string(runs_)); }
  std::filesystem::path errors() const { return temp / ("win-err" + std::to_string(runs_)); }
  int runs_ = 0;
};

TEST_F(WineCommandLine, VersionAndUsage) {
  cloud();
  const auto version = wine({"--version"});
  EXPECT_EQ(version.code, 0) << version.err;
  EXPECT_TRUE(version.out.starts_with("brindlo ")) << version.out;
  const auto usage = wine({"backup", "--zips"});
  EXPECT_EQ(usage.code, 64);
  EXPECT_EQ(usage.out, "");
}

// A whole backup into "Fotos Größe\写真", the record it keeps, a later run on
// the session sealed by the first, and the end of that session.
TEST_F(WineCommandLine, BacksUpIntoAFolderOutsideTheCodePageOnASealedSession) {
  signed_in();
  const std::string cookie = cloud().valid_cookie();
  const auto first = wine(backup_args({"--cookie-stdin", "--remember", "--per-zip", "5", "--zips", "2"}), cookie);
  ASSERT_EQ(first.code, 0) << first.err << first.out;
  EXPECT_EQ(names_in(folder), (std::vector<std::string>{"1_of_2_Brindlo.zip", "2_of_2_Brindlo.zip",
                                                        "brindlo_archives.json", "gopro_media_cache.json"}))
      << "the archives are in the folder under its own name";
  EXPECT_NE(first.out.find("Backing up into " + windows_path(folder)), std::string::npos) << first.out;
  EXPECT_NE(first.out.find("Found 10 new files. Will download 2 zips."), std::string::npos) << first.out;

  const Json record = Json::parse(read_text(folder / "brindlo_archives.json"));
  EXPECT_NE(record.dump().find("1_of_2_Brindlo.zip"), std::string::npos) << record.dump();
  EXPECT_NE(record.dump().find("2_of_2_Brindlo.zip"), std::string::npos) << record.dump();

  // Sealed through DPAPI: neither the cookie nor the token is on disk.
  const std::string stored = data_files();
  EXPECT_EQ(stored.find(cookie.substr(cookie.find('=') + 1, 24)), std::string::npos) << "the cookie in the clear";
  EXPECT_NE(stored.find("brindlo-dpapi:"), std::string::npos);

  // A later process opens the remembered session and fetches the rest.
  const auto second = wine(backup_args({"--per-zip", "100", "--quiet"}));
  ASSERT_EQ(second.code, 0) << second.err << "\nfirst: " << first.err;
  // Standard output is in text mode, as Windows programs' is: CRLF.
  EXPECT_EQ(second.out, "Done: everything requested is in " + windows_path(folder) + ".\r\n");
  const auto nothing = wine(backup_args({"--quiet"}));
  EXPECT_EQ(nothing.code, 0) << nothing.err;
  EXPECT_EQ(nothing.out, "Nothing new: everything requested is already in " + windows_path(folder) + ".\r\n");

  // The session ends on GoPro's side: the run says to sign in again.
  cloud().expire_token(cookie.substr(16, 32));
  const auto expired = wine(backup_args({}));
  EXPECT_EQ(expired.code, 2) << expired.err << expired.out;
  EXPECT_NE(expired.err.find("expired"), std::string::npos) << expired.err;
}

// The check reads back what the backup wrote there, through the same names:
// the whole library, then an archive with bytes of its data overwritten.
TEST_F(WineCommandLine, ChecksWhatTheFolderHolds) {
  const auto made = wine(backup_args({"--cookie-stdin", "--per-zip", "12", "--zips", "2"}), cloud().valid_cookie());
  ASSERT_EQ(made.code, 0) << made.err << made.out;
  const std::vector<std::string> check = {"check", "--folder", windows_path(folder)};

  const auto whole = wine(check);
  EXPECT_EQ(whole.code, 0) << whole.err << whole.out;
  EXPECT_NE(whole.out.find("In the folder: 24 of 24 library items, in 2 archives.\r\n"), std::string::npos)
      << whole.out;
  EXPECT_NE(whole.out.find("The folder holds the whole library, undamaged."), std::string::npos) << whole.out;

  const auto archive = folder / "2_of_2_Brindlo.zip";
  {
    std::fstream file(archive, std::ios::in | std::ios::out | std::ios::binary);
    file.seekp(static_cast<std::streamoff>(std::filesystem::file_size(archive) / 2));
    file << std::string(64, '\x5a');
  }
  const auto damaged = wine(check);
  EXPECT_EQ(damaged.code, 5) << damaged.err << damaged.out;
  EXPECT_NE(damaged.err.find("A damaged archive: 2_of_2_Brindlo.zip"), std::string::npos) << damaged.err;
  EXPECT_NE(damaged.out.find("In the folder: 12 of 24 library items"), std::string::npos) << damaged.out;
}

// Ctrl-C (Wine turns SIGINT into the console's CTRL_C_EVENT) during a
// transfer: the archives made stay, the one in flight goes.
TEST_F(WineCommandLine, CancelDuringATransferLeavesNothingBehind) {
  cloud().add_fault(devcloud::Fault::slow(devcloud::Endpoint::media_zip, 8 * 1024).after(1));
  const pid_t pid =
      wine_start(backup_args({"--cookie-stdin", "--per-zip", "4", "--zips", "3"}), cloud().valid_cookie());
  const auto partial = folder / "2_of_3_Brindlo.part";
  ASSERT_TRUE(eventually(
      [&] {
        std::error_code error;
        return std::filesystem::file_size(partial, error) > 0 && !error;
      },
      60s))
      << "the second archive never started";
  kill(pid, SIGINT);
  const auto done = wine_finish(pid, 30s);
  EXPECT_EQ(done.code, 130) << done.err;
  EXPECT_EQ(names_in(folder),
            (std::vector<std::string>{"1_of_3_Brindlo.zip", "brindlo_archives.json", "gopro_media_cache.json"}));
}

}  // namespace
}  // namespace brindlo::testing
