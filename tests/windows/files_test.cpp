// windows.h first: the other Windows headers need its types.
#include "platform/windows/win32.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <system_error>

#include "platform/files.h"
#include "platform/path_text.h"
#include "tests/support/temp_dir.h"

namespace brindlo::platform {
namespace {

namespace fs = std::filesystem;

// Names outside every ANSI code page, and one that is in some but not all.
const char* const kNames[] = {
    "Fotos Gr\xc3\xb6\xc3\x9f"
    "e",
    "\xe5\x86\x99\xe7\x9c\x9f", "plain"};

// Each name serves as a folder and, with ".json" added, as a file inside it, so both the parent
// part and the last part of a path go through every call. ASSERT stops the test if the folder
// can't be made, since nothing after it would mean anything.
TEST(WindowsFiles, NamesOutsideTheCodePageSurviveEveryCall) {
  testing::TempDir dir;
  for (const char* name : kNames) {
    const fs::path folder = dir / path_from_utf8(name);
    ASSERT_TRUE(fs::create_directory(folder)) << name;
    const fs::path target = folder / path_from_utf8(std::string(name) + ".json");

    // The first file is written, flushed and closed before anything else touches the name, so the
    // throw below comes from the file being there and not from a handle still open on it.
    auto file = OutputFile::create_new(target, Access::owner_only);
    file.write("first");
    file.flush();
    file.close();
    EXPECT_THROW(OutputFile::create_new(target, Access::shared), std::system_error) << "a file is there already";

    // The new file lands in the target's own folder, so the rename that follows stays within one
    // volume. Closing comes before the rename, and the target holds "first" until that moment.
    auto beside = OutputFile::create_beside(target, Access::shared);
    EXPECT_EQ(beside.path().parent_path(), folder);
    beside.write("second");
    beside.flush_data();
    beside.close();
    rename_file(beside.path(), target);
    EXPECT_EQ(testing::read_text(target), "second");
    // One entry is left: the rename used up the temporary name as well as replacing the old
    // content.
    EXPECT_EQ(testing::entry_names(folder), std::vector<std::string>{std::string(name) + ".json"});

    // The UTF-8 text comes back byte for byte, and the name has the length
    // the characters give, not the bytes read as a code page.
    EXPECT_EQ(path_to_utf8(target.filename()), std::string(name) + ".json");
    EXPECT_EQ(path_to_utf8(path_from_utf8(path_to_utf8(folder))), path_to_utf8(folder));
    EXPECT_GT(free_space(folder), 0U);
    make_owner_only_file(target);
    make_owner_only_folder(folder);
  }
  // Six UTF-8 bytes make two characters of three bytes each, and each is one UTF-16 unit in a
  // Windows path. Read through a single-byte code page, the same bytes would give 6.
  EXPECT_EQ(path_from_utf8(kNames[1]).native().size(), 2U);
  // The 13 bytes hold two letters of two bytes each, so 11 characters remain.
  EXPECT_EQ(path_from_utf8(kNames[0]).native().size(), 11U);
}

TEST(WindowsFiles, AFileIsReadWholeWithRoomPastItsEnd) {
  testing::TempDir dir;
  // The sizes cover an empty file, a single byte, 64 KiB exactly, one byte more, and several
  // megabytes that end off any round boundary.
  for (const std::size_t size : {0ULL, 1ULL, 65536ULL, 65537ULL, 3ULL * 1048576 + 7}) {
    std::string text(size, '\0');
    // The pattern repeats every 23 bytes, which divides no power of two: byte 65536 is 'j', not
    // 'a'. A block read twice or put in the wrong place therefore shows up as a difference.
    for (std::size_t i = 0; i < size; ++i) text[i] = static_cast<char>('a' + i % 23);
    testing::write_text(dir / "file", text);
    const std::string read = read_file(dir / "file", 64);
    EXPECT_EQ(read, text) << size;
    // The second argument of read_file asks for spare capacity past the content, and size() must
    // not include it. Even the empty file comes back with room for 64 bytes.
    EXPECT_GE(read.capacity(), size + 64) << size;
  }
}

TEST(WindowsFiles, ReplaceEmptiesAndRenameReplaces) {
  testing::TempDir dir;
  testing::write_text(dir / "a", "a long old text");
  // The new text is shorter than the old on purpose: without emptying the file first, "new" over
  // "a long old text" would read back as "newong old text".
  auto file = OutputFile::replace(dir / "a", Access::shared);
  file.write("new");
  file.close();
  EXPECT_EQ(testing::read_text(dir / "a"), "new");

  testing::write_text(dir / "b", "b");
  rename_file(dir / "b", dir / "a");
  EXPECT_EQ(testing::read_text(dir / "a"), "b");
  EXPECT_FALSE(fs::exists(dir / "b"));
  // The source went with the rename above, so this one fails, and it must throw rather than pass
  // silently.
  EXPECT_THROW(rename_file(dir / "b", dir / "a"), std::system_error) << "nothing to rename";
}

TEST(WindowsFiles, ErrorsCarryTheirConditionAndThePath) {
  testing::TempDir dir;
  // Closed at once, so the second attempt meets a file that exists and not one that is in use,
  // which would be another error.
  OutputFile::create_new(dir / "taken", Access::shared).close();
  try {
    OutputFile::create_new(dir / "taken", Access::shared);
    FAIL() << "created over a file";
  } catch (const std::system_error& error) {
    // The code is compared with a portable condition, so this also checks that the error's
    // category maps the Windows value to it; callers can then test for std::errc without knowing
    // Windows numbers.
    EXPECT_EQ(error.code(), std::errc::file_exists);
    EXPECT_NE(std::string(error.what()).find("taken"), std::string::npos) << error.what();
  }
  try {
    OutputFile::create_new(dir / "missing" / "file", Access::shared);
    FAIL() << "created in a missing folder";
  } catch (const std::system_error& error) {
    EXPECT_EQ(error.code(), std::errc::no_such_file_or_directory);
  }
  for (const DWORD full : {DWORD{ERROR_DISK_FULL}, DWORD{ERROR_HANDLE_DISK_FULL}, DWORD{1295}}) {
    EXPECT_TRUE(is_disk_full(std::error_code(static_cast<int>(full), win32::category()))) << full;
  }
  // Any other failure must stay apart from a full disk, or a permission problem would be reported
  // as missing space.
  EXPECT_FALSE(is_disk_full(std::error_code(ERROR_ACCESS_DENIED, win32::category())));
}

// Three things decide whether a file goes: the form of its name, the target that name stands for,
// as judged by the predicate, and its age. Each file here fails at most one of them at a time.
TEST(WindowsFiles, LeftoversGoOnlyWhenOursAndOldEnough) {
  testing::TempDir dir;
  auto ours = OutputFile::create_beside(dir / "settings.json", Access::owner_only);
  ours.close();
  auto other = OutputFile::create_beside(dir / "notes.txt", Access::owner_only);
  other.close();
  testing::write_text(dir / ".settings.json.tooshort", "kept");
  const auto is_json = [](std::string_view target) { return target.ends_with(".json"); };

  remove_leftovers_beside(dir.path(), is_json, std::chrono::hours(1));
  EXPECT_TRUE(fs::exists(ours.path())) << "too young";
  // With an age limit of zero every file is old enough, so only the name and the predicate still
  // protect one.
  remove_leftovers_beside(dir.path(), is_json, std::chrono::seconds(0));
  EXPECT_FALSE(fs::exists(ours.path()));
  EXPECT_TRUE(fs::exists(other.path())) << "not ours";
  EXPECT_TRUE(fs::exists(dir / ".settings.json.tooshort"));
}

TEST(WindowsFiles, TheProgramAndTheHomeFolderAreKnown) {
  EXPECT_EQ(current_executable().extension(), ".exe");
  EXPECT_TRUE(fs::is_regular_file(current_executable()));
  EXPECT_TRUE(fs::is_directory(home_folder())) << path_to_utf8(home_folder());
}

}  // namespace
}  // namespace brindlo::platform
