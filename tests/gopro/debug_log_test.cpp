/*
 * Provokes failures in the GoPro client and reads the debug log back, to check what is recorded
 * and that secrets stay out of it. A global test environment opens one log file before the first
 * test, and the tests share that file, so they search it for text instead of expecting it to start
 * empty. The last test also relies on its two messages being the newest lines. The tests skip
 * themselves in builds where the log is disabled.
 */
#include <fcntl.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "core/log.h"
#include "tests/gopro/cloud_fixture.h"
#include "tests/support/temp_dir.h"

namespace brindlo::testing {
namespace {

namespace fs = std::filesystem;
using devcloud::CutMode;
using devcloud::Endpoint;
using devcloud::Fault;

// The log opens once per process, so it is started before any test runs and
// every test of the process writes to it.
class DebugLogEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    dir_ = std::make_unique<TempDir>("brindlo-gopro-log-");
    file_ = *dir_ / "brindlo.log";
    log::start(file_);
  }
  void TearDown() override { dir_.reset(); }
  static const fs::path& file() { return file_; }

 private:
  std::unique_ptr<TempDir> dir_;
  // Static, so tests can ask for the path without holding the environment object, which belongs to
  // GoogleTest.
  static inline fs::path file_;
};

// This initialiser runs before main, early enough for GoogleTest to call SetUp ahead of the first
// test. GoogleTest takes ownership of the object, so nothing here deletes it.
[[maybe_unused]] ::testing::Environment* const kDebugLog = ::testing::AddGlobalTestEnvironment(new DebugLogEnvironment);

class GoProDebugLogTest : public CloudTest {};

// A program the back end starts (an installer) must not inherit the log.
TEST(DebugLog, IsClosedInProgramsTheProcessStarts) {
  if (!log::enabled) GTEST_SKIP() << "built without the debug log";
  int found = 0;
  for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
    std::error_code error;
    // On Linux each entry is named after a descriptor number and links to the file it has open. An
    // entry that cannot be read sets the error code and yields an empty path, which does not
    // match.
    if (fs::read_symlink(entry.path(), error) != DebugLogEnvironment::file()) continue;
    ++found;
    const int flags = ::fcntl(std::stoi(entry.path().filename().string()), F_GETFD);
    EXPECT_NE(flags & FD_CLOEXEC, 0) << "the log's descriptor is inherited";
  }
  // Without this count the test would also pass if the log's descriptor were not found at all.
  EXPECT_EQ(found, 1);
}

TEST_F(GoProDebugLogTest, RecordsFailuresButNoCookieOrToken) {
  if (!log::enabled) GTEST_SKIP() << "built without the debug log";
  const std::string valid = cloud().valid_cookie();
  const std::string expired = cloud().issue_cookie();
  cloud().expire_token(token_of(expired));
  const std::string broken = valid + "\r\nX: y";
  TempDir dir;
  const auto ids = ids_for(300'000);
  const auto size = archive_size(ids);

  // Sign-in, through the client and through the clipboard.
  EXPECT_FALSE(GoProPlus(expired, app().links()).validate());
  // The fault is used up by one request, so this valid cookie fails through a server error and not
  // through a refusal.
  cloud().add_fault(Fault::status_on(Endpoint::media_user, 500).times(1));
  EXPECT_FALSE(GoProPlus(valid, app().links()).validate());
  CloudApp nowhere(closed_port_url());
  EXPECT_FALSE(GoProPlus(valid, nowhere.links()).validate());
  for (const auto& text : std::vector<std::optional<std::string>>{valid, expired, broken, "foo=bar", std::nullopt}) {
    app().toolkit.clipboard = text;
    app().session.get_clipboard_cookie();
  }
  EXPECT_EQ(GoProPlus(expired, app().links()).search(5, 1, "id").status, 401);
  EXPECT_THROW(GoProPlus(valid, nowhere.links()).search(5, 1, "id"), net::HttpError);

  // Downloads with failed attempts.
  cloud().add_fault(Fault::status_on(Endpoint::media_zip, 503).times(1));
  // The three faults are limited to one hit and staggered with after(), so at most three of the
  // four attempts fail and one is left to succeed.
  cloud().add_fault(Fault::cut(Endpoint::media_zip, size / 2, CutMode::reset).after(1).times(1));
  cloud().add_fault(Fault::truncated_zip().after(2).times(1));
  EXPECT_TRUE(GoProPlus(valid, app().links()).download_media_ids(ids, dir / "a.zip", 4, 0).first);
  EXPECT_THROW(GoProPlus(expired, app().links()).download_media_ids(ids, dir / "b.zip", 1, 0), SignInExpired);
  EXPECT_FALSE(GoProPlus(valid, nowhere.links()).download_media_ids(ids, dir / "c.zip", 1, 0).first);

  const std::string text = read_text(DebugLogEnvironment::file());
  EXPECT_NE(text.find("Application starting up"), std::string::npos);
  for (const char* line : {"GoPro validation failed. Status code: 401, ", "GoPro validation failed. Status code: 500, ",
                           "GoPro validation request failed: ", "Exception in get_clipboard_cookie: ",
                           "Download Exception: HTTP status 503", "Download Exception: HTTP status 401",
                           "Download Exception: the archive arrived incomplete", "ERROR - Download Exception: "}) {
    EXPECT_NE(text.find(line), std::string::npos) << line;
  }
  // Secrets are looked for, never printed.
  const std::vector<std::pair<const char*, std::string>> secrets = {
      {"valid cookie", valid},
      {"valid token", token_of(valid)},
      {"expired cookie", expired},
      {"expired token", token_of(expired)},
      {"cookie with a line break", broken},
  };
  // Only the label is attached to a failure, and EXPECT_TRUE prints the expression without the
  // values in it.
  for (const auto& [what, secret] : secrets) EXPECT_TRUE(text.find(secret) == std::string::npos) << what;
}

// A server's answer goes into a log line; it can neither start a line of its
// own nor make the log grow without bound.
TEST_F(GoProDebugLogTest, ABodyNeverForgesALineAndLongOnesAreCut) {
  if (!log::enabled) GTEST_SKIP() << "built without the debug log";
  const std::string forged = "2026-01-01 00:00:00,000 - ERROR - forged";
  // Written raw, the first line feed would put the forged timestamp at the start of a line. The
  // carriage return, the escape character, the 100,000 letters and the final multi-byte character
  // test escaping and cutting in the same message.
  log::warning("Response: x\n" + forged + "\r\n\x1b[31m" + std::string(100'000, 'b') + "\xe6\x97\xa5");
  log::warning("short \xe6\x97\xa5 \\n tail");

  const std::string text = read_text(DebugLogEnvironment::file());
  std::vector<std::string> lines;
  for (size_t at = 0; at < text.size();) {
    const size_t end = text.find('\n', at);
    // For a last line without a line feed, end is npos and substr runs to the end of the text. A
    // trailing line feed adds no empty line, which the indexing from the back below depends on.
    lines.push_back(text.substr(at, end - at));
    at = end == std::string::npos ? text.size() : end + 1;
  }
  for (const auto& line : lines) EXPECT_NE(line.rfind("2026-01-01", 0), 0u) << "a forged line";
  ASSERT_GE(lines.size(), 2u);
  // The two warnings are expected to take one line apiece, so the long one is second from the end.
  const std::string& cut = lines[lines.size() - 2];
  EXPECT_NE(cut.find("Response: x\\n" + forged + "\\r\\n\\x1b[31mbbb"), std::string::npos) << cut.substr(0, 200);
  EXPECT_LT(cut.size(), 2200u);
  EXPECT_NE(cut.find(" more bytes]"), std::string::npos);
  const std::string& last = lines.back();
  // The message holds a backslash followed by the letter n. Doubling that backslash keeps it
  // distinct from a real line feed, which is logged as a single backslash and n.
  EXPECT_EQ(last.substr(last.find("short")), "short \xe6\x97\xa5 \\\\n tail") << "UTF-8 kept, backslash doubled";
}

}  // namespace
}  // namespace brindlo::testing
