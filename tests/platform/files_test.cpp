/*
 * Exercises the file helpers on a real file system: exclusive creation, whole reads, replacement
 * by rename, clearing of leftovers, access bits and removal. Each test makes its own TempDir and
 * shares no variables with the others. A replacement runs in a fixed order: create beside the
 * target, write, flush, close, and rename last, when the new content is complete.
 */
#include "platform/files.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "tests/support/temp_dir.h"

namespace brindlo::platform {
namespace {

namespace fs = std::filesystem;

unsigned mode_of(const fs::path& path) {
  // lstat reports on the name itself, so a link would show its own mode and not its target's. The
  // mask drops the file type and the special bits: a regular file of 0100600 compares as 0600.
  struct stat info {};
  EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
  return info.st_mode & 0777U;
}

TEST(PlatformFiles, NewFilesTakeTheirAccessAndNeverFollowALink) {
  testing::TempDir dir;
  for (const auto& [name, access, mode] :
       {std::tuple{"shared", Access::shared, 0644U}, std::tuple{"secret", Access::owner_only, 0600U}}) {
    auto file = OutputFile::create_new(dir / name, access);
    file.write("text");
    file.flush_data();
    file.close();
    EXPECT_EQ(mode_of(dir / name), mode) << name;
    EXPECT_EQ(testing::read_text(dir / name), "text");
    EXPECT_THROW(OutputFile::create_new(dir / name, access), std::system_error) << "a file is there already";
  }

  // A link planted at the name, even one that leads nowhere, is refused.
  const auto target = dir / "target";
  fs::create_symlink(target, dir / "link");
  // The link leads nowhere, so a check that follows links would call the name free. The next line
  // shows that nothing was created through it.
  EXPECT_THROW(OutputFile::create_new(dir / "link", Access::owner_only), std::system_error);
  EXPECT_FALSE(fs::exists(target));
}

// Read whole at every size around the read's own steps, with the room asked
// for past the end; and a file whose size the system does not tell.
TEST(PlatformFiles, AFileIsReadWholeWithRoomPastItsEnd) {
  testing::TempDir dir;
  // 65536 is tried with one byte less and one more, 0 is the empty file, and 3 MiB + 7 takes the
  // read well past one block and ends off any round boundary.
  for (const std::size_t size : {0UL, 1UL, 65535UL, 65536UL, 65537UL, 3UL * 1048576 + 7}) {
    std::string text(size, '\0');
    // A period of 23 does not divide a power of two, so a lost or repeated block shifts the
    // pattern: 65536 % 23 is 9, which makes byte 65536 a 'j' and not another 'a'.
    for (std::size_t i = 0; i < size; ++i) text[i] = static_cast<char>('a' + i % 23);
    testing::write_text(dir / "file", text);
    for (const std::size_t spare : {0UL, 64UL}) {
      const std::string read = read_file(dir / "file", spare);
      EXPECT_EQ(read, text) << size;
      // The spare room shows in the capacity alone. For size 65536 and spare 64 the text must
      // still be 65536 long, with a capacity of at least 65600.
      EXPECT_GE(read.capacity(), size + spare) << size;
    }
  }
  // The system gives this file's size as 0 although it has content, so a read that trusted the
  // size would return nothing. The search below needs "platform" somewhere in the test program's
  // command line.
  EXPECT_EQ(fs::file_size("/proc/self/cmdline"), 0U);
  const std::string cmdline = read_file("/proc/self/cmdline");
  EXPECT_NE(cmdline.find("platform"), std::string::npos) << cmdline;
  EXPECT_THROW(read_file(dir / "absent"), std::system_error);
}

TEST(PlatformFiles, AFileBesideItsTargetIsRenamedOverIt) {
  testing::TempDir dir;
  testing::write_text(dir / "settings.json", "old");
  // The new file lies in the target's own folder, which keeps the later rename within one file
  // system, where it replaces the target in one step.
  auto file = OutputFile::create_beside(dir / "settings.json", Access::owner_only);
  EXPECT_EQ(file.path().parent_path(), dir.path());
  EXPECT_NE(file.path(), dir / "settings.json");
  EXPECT_EQ(mode_of(file.path()), 0600U);
  file.write("new");
  file.start_writeback(0, 3);
  file.flush();
  file.close();
  rename_file(file.path(), dir / "settings.json");
  EXPECT_EQ(testing::read_text(dir / "settings.json"), "new");
  // The access comes along with the renamed file; the old file's mode plays no part.
  EXPECT_EQ(mode_of(dir / "settings.json"), 0600U);
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
}

TEST(PlatformFiles, OnlyOldLeftoversOfOurTargetsAreRemoved) {
  using namespace std::chrono_literals;
  testing::TempDir dir;
  // A leftover made the way a killed writer leaves one, then aged by hand.
  const auto leftover = [&](const std::string& target, bool old) {
    auto file = OutputFile::create_beside(dir / target, Access::owner_only);
    file.close();
    if (old) {
      // The first entry is the access time, left alone by UTIME_OMIT; the second puts the
      // modification time 3600 s back, well past the 600 s limit used below.
      const timespec times[2] = {{0, UTIME_OMIT}, {::time(nullptr) - 3600, 0}};
      EXPECT_EQ(::utimensat(AT_FDCWD, file.path().c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
    }
    return file.path();
  };
  const auto old_settings = leftover("settings.json", true);
  const auto fresh_settings = leftover("settings.json", false);  // a writer may be at work on it
  const auto not_ours = leftover("notes.txt", true);
  // Each name differs from a leftover's in one way: an ending of five characters, no leading dot,
  // a dash in the ending, no ending at all.
  const std::vector<std::string> look_alike = {".settings.json.abc12", "settings.json.abc123", ".settings.json.ab-123",
                                               ".settings.json"};
  for (const auto& name : look_alike) testing::write_text(dir / name, "keep");
  fs::create_symlink(dir / "elsewhere", dir / ".settings.json.link12");
  fs::create_directory(dir / ".settings.json.dir123");

  // The predicate is given the target's name, not the leftover's. The old settings file passes
  // both by name and by age (3600 s against 600 s), the fresh one fails on age, and notes.txt
  // fails on the name although it is old.
  remove_leftovers_beside(
      dir.path(), [](std::string_view target) { return target.ends_with(".json"); }, 600s);
  EXPECT_FALSE(fs::exists(old_settings));
  EXPECT_TRUE(fs::exists(fresh_settings));
  EXPECT_TRUE(fs::exists(not_ours));
  for (const auto& name : look_alike) EXPECT_TRUE(fs::exists(dir / name)) << name;
  EXPECT_TRUE(fs::is_symlink(dir / ".settings.json.link12"));
  EXPECT_TRUE(fs::is_directory(dir / ".settings.json.dir123"));

  // With a limit of 0 s the same fresh file goes, so it was its age that kept it before.
  remove_leftovers_beside(
      dir.path(), [](std::string_view target) { return target == "settings.json"; }, 0s);
  EXPECT_FALSE(fs::exists(fresh_settings));
}

TEST(PlatformFiles, OwnerOnlyFilesAndFolders) {
  testing::TempDir dir;
  fs::create_directory(dir / "data");
  // The wide modes are set by hand here and below, so that the helpers have something to narrow
  // whatever the umask is.
  fs::permissions(dir / "data", fs::perms(0755));
  make_owner_only_folder(dir / "data");
  EXPECT_EQ(mode_of(dir / "data"), 0700U);
  testing::write_text(dir / "data" / "a", "x");
  fs::permissions(dir / "data" / "a", fs::perms(0666));
  make_owner_only_file(dir / "data" / "a");
  EXPECT_EQ(mode_of(dir / "data" / "a"), 0600U);
  EXPECT_THROW(make_owner_only_folder(dir / "missing"), std::system_error);
}

TEST(PlatformFiles, RemovingALinkLeavesWhatItLeadsTo) {
  testing::TempDir dir;
  testing::write_text(dir / "kept", "x");
  fs::create_symlink(dir / "kept", dir / "link");
  remove_file(dir / "link");
  // Removing a name that is not there must not throw.
  remove_file(dir / "never there");
  // symlink_status looks at the link itself, so a link left behind would be noticed even if its
  // target were gone.
  EXPECT_FALSE(fs::exists(fs::symlink_status(dir / "link")));
  EXPECT_EQ(testing::read_text(dir / "kept"), "x");
}

}  // namespace
}  // namespace brindlo::platform
