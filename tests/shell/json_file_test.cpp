#include <gtest/gtest.h>
#ifndef _WIN32
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <functional>
#include <stdexcept>

#include "core/json.h"
#include "tests/support/temp_dir.h"

namespace brindlo {
namespace {

using testing::entry_names;
using testing::read_text;
using testing::TempDir;
using testing::write_text;

TEST(FileText, MatchesPythonJsonDumpsDefaults) {
  const Json value = Json::parse(R"({"zeta": 1, "alpha": [true, null, 2.5, -3],
                                     "nested": {"b": "x", "a": {}, "c": []}})");
  EXPECT_EQ(to_file_text(value),
            R"({"zeta": 1, "alpha": [true, null, 2.5, -3], "nested": {"b": "x", "a": {}, "c": []}})");
}

TEST(FileText, EscapesEverythingOutsideAsciiAndStaysOnOneLine) {
  // é (BMP), 😀 (past the BMP: a surrogate pair), a line break and a tab.
  const Json value = Json::object({{"caf\u00e9", "\U0001F600 line\nnext\ttab \"q\" \\"}});
  EXPECT_EQ(to_file_text(value), R"({"caf\u00e9": "\ud83d\ude00 line\nnext\ttab \"q\" \\"})");
}

// Text that is not UTF-8 (a file name read from disk, say) must not make a
// data file unwritable, whether it sits in a value or in a key.
TEST(FileText, InvalidUtf8BecomesReplacementCharacterInValuesAndKeys) {
  EXPECT_EQ(to_file_text(Json::object({{"name", "bad\xff"}})), R"({"name": "bad\ufffd"})");
  std::string text;
  EXPECT_NO_THROW(text = to_file_text(Json::object({{"bad\xff", 1}})));
  EXPECT_EQ(text, R"({"bad\ufffd": 1})");
}

TEST(JsonFile, RoundTripKeepsKeyOrderAndWritesFileText) {
  TempDir dir;
  const auto file = dir / "settings.json";
  Json value = Json::object();
  value["z"] = "last letter";
  value["a"] = Json::array({1, 2});
  value["m"] = "\u00fcber \U0001F4F7";
  write_json_file(file, value);

  EXPECT_EQ(read_text(file), to_file_text(value));
  const Json back = read_json_file(file);
  EXPECT_EQ(back, value);
  std::vector<std::string> keys;
  for (const auto& item : back.items()) keys.push_back(item.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"z", "a", "m"}));
}

TEST(JsonFile, ReplacesOldContentAndLeavesNoTemporaryFile) {
  TempDir dir;
  const auto file = dir / "data.json";
  write_json_file(file, Json::object({{"n", 1}}));
  write_json_file(file, Json::object({{"n", 2}}));
  EXPECT_EQ(read_text(file), R"({"n": 2})");
  EXPECT_EQ(entry_names(dir.path()), std::vector<std::string>{"data.json"});
}

// Modes and root are POSIX's; Windows access lists are for a Windows machine.
#ifndef _WIN32
mode_t mode_of(const std::filesystem::path& file) {
  struct stat info {};
  EXPECT_EQ(::stat(file.c_str(), &info), 0);
  return info.st_mode & 07777;
}

TEST(JsonFile, OwnerOnlyFilesAreMode0600AndSharedOnes0644) {
  TempDir dir;
  const mode_t saved = ::umask(0);  // the modes must not depend on the caller's umask
  write_json_file(dir / "secret.json", Json::object(), FileAccess::owner_only);
  write_json_file(dir / "shared.json", Json::object());
  ::umask(saved);
  EXPECT_EQ(mode_of(dir / "secret.json"), 0600U);
  EXPECT_EQ(mode_of(dir / "shared.json"), 0644U);

  // Rewriting a shared file as owner-only tightens it.
  write_json_file(dir / "shared.json", Json::object(), FileAccess::owner_only);
  EXPECT_EQ(mode_of(dir / "shared.json"), 0600U);
}
#endif

TEST(JsonFile, APlainFileNameIsWrittenInTheWorkingFolder) {
  TempDir dir;
  testing::ChangeDir here(dir.path());
  write_json_file("plain.json", Json::array({1}));
  EXPECT_EQ(read_json_file("plain.json"), Json::array({1}));
  EXPECT_EQ(entry_names(dir.path()), std::vector<std::string>{"plain.json"});
}

TEST(JsonFile, MissingFolderThrowsAndCreatesNothing) {
  TempDir dir;
  EXPECT_THROW(write_json_file(dir / "absent" / "data.json", Json::object()), std::runtime_error);
  EXPECT_TRUE(entry_names(dir.path()).empty());
}

TEST(JsonFile, FailedReplaceKeepsTheOldEntryAndRemovesTheTemporaryFile) {
  TempDir dir;
  // A folder cannot be replaced by a file: the rename fails after the
  // temporary file was written.
  std::filesystem::create_directories(dir / "data.json" / "inside");
  EXPECT_THROW(write_json_file(dir / "data.json", Json::object({{"n", 1}})), std::runtime_error);
  EXPECT_TRUE(std::filesystem::is_directory(dir / "data.json" / "inside"));
  EXPECT_EQ(entry_names(dir.path()), std::vector<std::string>{"data.json"});
}

#ifndef _WIN32
// Runs `work` without root rights (root ignores folder permissions) and
// returns its exit status.
int run_unprivileged(const std::function<int()>& work) {
  if (::geteuid() != 0) return work();
  const pid_t child = ::fork();
  if (child == 0) {
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(99);
    ::_exit(work());
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 98;
}

TEST(JsonFile, ReadOnlyFolderKeepsTheOldContent) {
  TempDir dir;
  const auto folder = dir / "ro";
  std::filesystem::create_directory(folder);
  write_json_file(folder / "data.json", Json::object({{"old", true}}));
  std::filesystem::permissions(dir.path(), std::filesystem::perms(0755));
  std::filesystem::permissions(folder, std::filesystem::perms(0555));

  const int status = run_unprivileged([&] {
    try {
      write_json_file(folder / "data.json", Json::object({{"new", true}}));
    } catch (const std::runtime_error&) {
      return 0;
    }
    return 1;
  });
  ASSERT_NE(status, 99) << "could not drop root rights";
  EXPECT_EQ(status, 0) << "the write should have failed";
  EXPECT_EQ(read_text(folder / "data.json"), R"({"old": true})");
  EXPECT_EQ(entry_names(folder), std::vector<std::string>{"data.json"});
}
#endif

TEST(JsonFile, ReadingAMissingOrMalformedFileThrows) {
  TempDir dir;
  EXPECT_ANY_THROW(read_json_file(dir / "absent.json"));
  write_text(dir / "broken.json", R"({"a": )");
  EXPECT_ANY_THROW(read_json_file(dir / "broken.json"));
  write_text(dir / "empty.json", "");
  EXPECT_ANY_THROW(read_json_file(dir / "empty.json"));
}

}  // namespace
}  // namespace brindlo
