/*
 * Packs small zips with libzip, unpacks them into a temporary folder and compares the outcome with
 * the files on disk. The fixture keeps two lists in step by index: what went into the archive and
 * which item each archive member belongs to. An outcome's file list can be passed back as the
 * record of an earlier run, which is how a repeat run is tested. Further tests go through a tiny
 * tmpfs, the tidying of leftovers, the record file in the folder and the parsing of the request's
 * choice.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <zip.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "library/folder_tidy.h"
#include "library/unpack.h"
#include "library/unpacked_record.h"
#include "tests/support/small_disk.h"
#include "tests/support/temp_dir.h"

namespace brindlo::testing {
namespace {

namespace fs = std::filesystem;
using Stop = UnpackOutcome::Stop;

// One file to pack. Without deflate its bytes lie in the zip as they are, which the CRC test needs
// to find and damage them.
struct Member {
  std::string name;
  std::string content;
  std::time_t mtime = 0;
  bool deflate = false;
};

// The sources point into the members' own strings without copying, and libzip reads them at
// zip_close, so the members must stay alive and unchanged until then.
void make_zip(const fs::path& file, const std::vector<Member>& members) {
  int code = 0;
  zip_t* archive = zip_open(file.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &code);
  ASSERT_NE(archive, nullptr);
  for (const auto& m : members) {
    zip_source_t* source = zip_source_buffer(archive, m.content.data(), m.content.size(), 0);
    const zip_int64_t at = zip_file_add(archive, m.name.c_str(), source, ZIP_FL_ENC_UTF_8);
    ASSERT_GE(at, 0);
    const auto index = static_cast<zip_uint64_t>(at);
    zip_set_file_compression(archive, index, m.deflate ? ZIP_CM_DEFLATE : ZIP_CM_STORE, 0);
    // This date decides the month of an item that has no capture time.
    zip_file_set_mtime(archive, index, m.mtime, 0);
  }
  ASSERT_EQ(zip_close(archive), 0);
}

// Distinct content of about `size` bytes.
std::string content(char seed, std::size_t size) {
  std::string text(size, '\0');
  std::uint32_t x = static_cast<std::uint32_t>(seed);
  for (auto& c : text) {
    // The unsigned product wraps, so a seed gives the same bytes on each run and tests can rebuild
    // the expected content.
    x = x * 1103515245u + 12345u;
    c = static_cast<char>(x >> 16);
  }
  return text;
}

// Noon keeps the date clear of midnight, and tm_isdst of -1 lets mktime work out summer time. For
// 2021, 3, 9 the fields are tm_year 121 and tm_mon 2.
std::time_t local_time(int year, int month, int day) {
  std::tm t{};
  t.tm_year = year - 1900;
  t.tm_mon = month - 1;
  t.tm_mday = day;
  t.tm_hour = 12;
  t.tm_isdst = -1;
  return std::mktime(&t);
}

// Every file under the folder, "/" between parts, beside archives.
std::vector<std::string> files_under(const fs::path& folder) {
  std::vector<std::string> found;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    // Hidden temporaries are listed too, so comparing this list with the expected files also shows
    // leftovers.
    if (entry.is_regular_file() && entry.path().extension() != ".zip")
      found.push_back(fs::relative(entry.path(), folder).generic_string());
  }
  // Directory iteration has no fixed order, so expected lists are written sorted.
  std::sort(found.begin(), found.end());
  return found;
}

// An unchanged inode shows that a file was left in place and not replaced by a new one. A failed
// stat gives 0.
ino_t inode(const fs::path& file) {
  struct stat info {};
  return ::stat(file.c_str(), &info) == 0 ? info.st_ino : 0;
}

std::vector<std::string> paths_of(const std::vector<UnpackedFile>& files) {
  std::vector<std::string> paths;
  for (const auto& f : files) paths.push_back(f.path);
  return paths;
}

// Element i of members and of entries describe the same photo, and tests index both with one
// number. A test may change entries before it calls unpack(), which reads them at that moment.
class UnpackTest : public ::testing::Test {
 protected:
  // Four photos: two months by capture date (one of them by its own offset),
  // one dated only by the archive, one deflated under a folder prefix.
  void SetUp() override {
    members = {
        {"GOPR0001.JPG", content('a', 70'000), local_time(2020, 1, 2)},
        {"GOPR0002.JPG", content('b', 50'000), local_time(2020, 1, 2)},
        {"GX010003.MP4", content('c', 90'000), local_time(2021, 3, 9)},
        {"DCIM/100GOPRO/GOPR0004.JPG", content('d', 30'000), local_time(2020, 1, 2), true},
    };
    make_zip(zip, members);
    // The month comes from the date as written: 23:30 on May 31 at -02:00 is already June 1 in
    // UTC, yet the file belongs in 2024/05. The item without a date falls back to the archive's
    // March 2021.
    entries = {
        {"GOPR0001.JPG", "id1", "GOPR0001.JPG", "2024-05-01T10:20:30Z"},
        {"GOPR0002.JPG", "id2", "GOPR0002.JPG", "2024-05-31T23:30:00-02:00"},
        {"GX010003.MP4", "id3", "GX010003.MP4", std::nullopt},
        {"DCIM/100GOPRO/GOPR0004.JPG", "id4", "DCIM/100GOPRO/GOPR0004.JPG", "2019-12-31T23:59:59Z"},
    };
  }

  // The defaults stand for a first run: nothing recorded and no way to cancel.
  UnpackOutcome unpack(const std::vector<UnpackedFile>& recorded = {}, const CancelSignal* cancel = nullptr) {
    return unpack_archive(zip, folder.path(), entries, recorded, cancel);
  }

  // Must stay above zip, whose initializer uses it; fields are initialized in the order they are
  // declared.
  TempDir folder;
  fs::path zip = folder / "1_of_1_Brindlo.zip";
  std::vector<Member> members;
  std::vector<UnpackEntry> entries;
};

TEST_F(UnpackTest, EachFileGoesToItsCaptureMonthUnderTheCameraName) {
  const UnpackOutcome outcome = unpack();
  EXPECT_EQ(outcome.stop, Stop::none);
  // Sorted as files_under returns it. The DCIM/100GOPRO prefix of the last member is dropped.
  const std::vector<std::string> expected = {"2019/12/GOPR0004.JPG", "2021/03/GX010003.MP4", "2024/05/GOPR0001.JPG",
                                             "2024/05/GOPR0002.JPG"};
  EXPECT_EQ(files_under(folder.path()), expected) << "no temporary file is left";
  ASSERT_EQ(outcome.files.size(), 4u);
  // Outcome files come in the order of entries, not of paths.
  for (std::size_t i = 0; i < 4; ++i) {
    const UnpackedFile& f = outcome.files[i];
    EXPECT_EQ(f.id, entries[i].id);
    EXPECT_EQ(read_text(folder / f.path), members[i].content) << f.path;
    EXPECT_EQ(f.size, members[i].content.size());
  }
  // The CRC is the archive's own.
  zip_t* archive = zip_open(zip.c_str(), ZIP_RDONLY, nullptr);
  zip_stat_t stat;
  // Index 2 is GX010003.MP4, as make_zip adds members in order.
  zip_stat_index(archive, 2, 0, &stat);
  EXPECT_EQ(outcome.files[2].crc, stat.crc);
  zip_discard(archive);
  EXPECT_TRUE(fs::exists(zip)) << "the archive is the caller's to remove";
  // What a folder without its record shows of them.
  std::vector<UnpackedFile> found = files_in_month_folders(folder.path());
  std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.path < b.path; });
  ASSERT_EQ(paths_of(found), expected);
  EXPECT_EQ(found[0].size, members[3].content.size());
}

// A name held by another item gets a suffix; the item's own content already
// in its place is taken as unpacked, not written twice.
TEST_F(UnpackTest, NamesHeldByOtherItemsGetASuffix) {
  entries[1].filename = "GOPR0001.JPG";  // two items of one name in one month
  fs::create_directories(folder / "2021/03");
  write_text(folder / "2021/03/GX010003.MP4", "the user's own file");
  fs::create_directories(folder / "2019/12");
  write_text(folder / "2019/12/GOPR0004.JPG", members[3].content);
  const ino_t already = inode(folder / "2019/12/GOPR0004.JPG");
  // A recorded file of another item holds its name even while it is gone.
  const std::vector<UnpackedFile> recorded = {{"other", "2024/05/GOPR0001.JPG", 5, 0}};

  // The recorded path holds GOPR0001.JPG, so id1 becomes _2 and id2, which now wants the same
  // name, becomes _3.
  const UnpackOutcome outcome = unpack(recorded);
  EXPECT_EQ(outcome.stop, Stop::none);
  EXPECT_EQ(paths_of(outcome.files), (std::vector<std::string>{"2024/05/GOPR0001_2.JPG", "2024/05/GOPR0001_3.JPG",
                                                               "2021/03/GX010003_2.MP4", "2019/12/GOPR0004.JPG"}));
  EXPECT_EQ(read_text(folder / "2024/05/GOPR0001_3.JPG"), members[1].content);
  EXPECT_EQ(read_text(folder / "2021/03/GX010003.MP4"), "the user's own file");
  EXPECT_EQ(inode(folder / "2019/12/GOPR0004.JPG"), already);
  // Counts just the bytes still to be written: 70,000 + 50,000 + 90,000. The 30,000 of the file
  // already in place are left out.
  EXPECT_EQ(outcome.needed, members[0].content.size() + members[1].content.size() + members[2].content.size());
}

// What the record holds is not unpacked again; what went missing is.
TEST_F(UnpackTest, ASecondRunWritesOnlyWhatIsMissing) {
  const UnpackOutcome first = unpack();
  ASSERT_EQ(first.stop, Stop::none);
  const ino_t kept = inode(folder / first.files[0].path);
  fs::remove(folder / first.files[2].path);
  const UnpackOutcome second = unpack(first.files);
  EXPECT_EQ(second.stop, Stop::none);
  // The missing file returns to its recorded path: an item's own record does not hold the name
  // against it, so there is no _2.
  EXPECT_EQ(second.files, first.files);
  EXPECT_EQ(second.needed, members[2].content.size());
  EXPECT_EQ(inode(folder / first.files[0].path), kept);
  EXPECT_EQ(read_text(folder / first.files[2].path), members[2].content);
}

TEST_F(UnpackTest, DataThatDoesNotMatchItsCrcIsNeverKept) {
  std::string bytes = read_text(zip);
  // Works because this member is stored, not deflated; its first 64 bytes mark where its data
  // begins.
  const auto at = bytes.find(members[1].content.substr(0, 64));
  ASSERT_NE(at, std::string::npos);
  // XOR with a nonzero value is sure to change the byte, while the length stays the same, so the
  // size cannot give the damage away.
  bytes[at + 1000] = static_cast<char>(bytes[at + 1000] ^ 0x55);
  write_text(zip, bytes);
  const UnpackOutcome outcome = unpack();
  EXPECT_EQ(outcome.stop, Stop::damaged);
  // The file before the damaged one stays. The two after it are not unpacked, though their data is
  // whole.
  EXPECT_EQ(paths_of(outcome.files), std::vector<std::string>{"2024/05/GOPR0001.JPG"});
  EXPECT_EQ(files_under(folder.path()), std::vector<std::string>{"2024/05/GOPR0001.JPG"});
}

TEST_F(UnpackTest, ACancelStopsBeforeTheNextFile) {
  CancelSignal cancel;
  // Set before the call, so even the first file is not begun.
  cancel.set();
  const UnpackOutcome outcome = unpack({}, &cancel);
  EXPECT_EQ(outcome.stop, Stop::cancelled);
  EXPECT_TRUE(outcome.files.empty());
  EXPECT_TRUE(files_under(folder.path()).empty());
}

// Too little room is found before anything is written; a disk that fills
// midway (files of just over a page fill it twice as fast as their bytes
// say) keeps the whole files and nothing half-written.
TEST_F(UnpackTest, AFullDiskStopsCleanly) {
  // Each file is 4097 bytes, one over a page, and so takes two pages. Twenty of them are 81,940
  // bytes by size but 40 pages, or 163,840 bytes, on disk.
  std::vector<Member> small_files;
  std::vector<UnpackEntry> small_entries;
  for (int i = 0; i < 20; ++i) {
    const std::string name = "G" + std::to_string(1000 + i) + ".JPG";
    small_files.push_back({name, content(static_cast<char>('a' + i), 4097), local_time(2020, 1, 2)});
    small_entries.push_back({name, "id" + std::to_string(i), name, "2024-05-01T10:00:00Z"});
  }
  const fs::path many = folder / "many.zip";
  make_zip(many, small_files);
  struct Case {
    const char* what;
    fs::path archive;
    const std::vector<UnpackEntry>& entries;
    Stop stop;
  };
  const std::vector<Case> cases = {
      {"no room to begin", zip, entries, Stop::no_room},
      {"fills midway", many, small_entries, Stop::disk_full},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Declared before the disk, so it is destroyed after it; the mount point lies inside this
    // folder.
    TempDir root;
    const fs::path small = root / "disk";
    constexpr std::uint64_t kPage = 4096;
    // Rounds up to whole pages: 4097 bytes give 2.
    const std::uint64_t pages = (fs::file_size(c.archive) + kPage - 1) / kPage;
    // Beside the archive 25 pages are left, 102,400 bytes. That is less than the 240,000 of the
    // first case, but more than the 81,940 the second seems to need.
    SmallDisk disk(small, (pages + 25) * kPage);
    if (!disk.mounted()) GTEST_SKIP() << "cannot mount a small tmpfs here (" << disk.why() << "); needs root";
    const fs::path archive = small / "1_of_1_Brindlo.zip";
    fs::copy_file(c.archive, archive);
    const UnpackOutcome outcome = unpack_archive(archive, small, c.entries, {});
    EXPECT_EQ(outcome.stop, c.stop);
    // Comparing a sorted list with one in entry order works here because G1000 to G1019 ascend and
    // share one month.
    EXPECT_EQ(files_under(small), paths_of(outcome.files)) << "no temporary file is left";
    for (const auto& f : outcome.files) EXPECT_EQ(fs::file_size(small / f.path), f.size);
    if (c.stop == Stop::no_room) {
      EXPECT_TRUE(outcome.files.empty());
      EXPECT_GT(outcome.needed, outcome.free);
    } else {
      // At two pages each, 25 pages hold at most 12 files; the loose bounds leave room for what
      // the file system itself uses.
      EXPECT_GE(outcome.files.size(), 5u);
      EXPECT_LT(outcome.files.size(), 20u);
    }
    EXPECT_TRUE(fs::exists(archive));
  }
}

// What a start tidies: the temporaries of unpacking and of the record of
// unpacked files.
TEST_F(UnpackTest, LeftoversOfAKilledUnpackingGoOnceOld) {
  fs::create_directories(folder / "2024/05");
  fs::create_directories(folder / "notes");
  const std::vector<fs::path> files = {
      folder / "2024/05/.GOPR0001.JPG.a1B2c3", folder / ".brindlo_unpacked.json.q7W8e9",
      folder / "2024/05/.GOPR0002.JPG.z9Y8x7", folder / "2024/05/GOPR0003.JPG", folder / "notes/.todo.txt.a1B2c3"};
  for (const auto& f : files) write_text(f, "x");
  const auto old = fs::file_time_type::clock::now() - std::chrono::hours(1);
  // files[2] keeps its fresh time, so age alone sets it apart from files[0].
  for (const auto& f : {files[0], files[1], files[3], files[4]}) fs::last_write_time(f, old);
  tidy_download_folder(folder.path(), std::chrono::seconds(600));
  EXPECT_FALSE(fs::exists(files[0]));
  EXPECT_FALSE(fs::exists(files[1]));
  EXPECT_TRUE(fs::exists(files[2])) << "a young one may still be written";
  EXPECT_TRUE(fs::exists(files[3]));
  EXPECT_TRUE(fs::exists(files[4])) << "only the year/month folders are ours";
}

// Unpacked files are recorded, so the next time nothing is written again;
// the archive goes only when asked and only once all is out.
TEST_F(UnpackTest, TheRecordKeepsWhatWasUnpackedAndTheArchiveGoesOnlyWhenAsked) {
  const CancelSignal cancel;
  for (const AfterDownload after : {AfterDownload::unpack, AfterDownload::unpack_only}) {
    SCOPED_TRACE(after == AfterDownload::unpack ? "keep the zip" : "remove the zip");
    // A new folder for each round, so the second does not start with the first one's record.
    TempDir here;
    const fs::path archive = here / "1_of_1_Brindlo.zip";
    fs::copy_file(zip, archive);
    UnpackedRecord record = UnpackedRecord::load(here.path());
    const UnpackOutcome first =
        unpack_finished_archive(here.path(), archive.filename(), entries, after, record, cancel);
    EXPECT_EQ(first.stop, Stop::none);
    EXPECT_EQ(fs::exists(archive), after == AfterDownload::unpack);
    // Loaded anew from disk, which shows that the record was saved and not just updated in memory.
    const UnpackedRecord again = UnpackedRecord::load(here.path());
    EXPECT_EQ(again.files(), first.files);
    EXPECT_EQ(again.present_ids().size(), 4u);
    // Gone by hand: no longer present, and so fetched or unpacked again.
    fs::remove(here / first.files[0].path);
    EXPECT_FALSE(UnpackedRecord::load(here.path()).present_ids().contains("id1"));
  }
  // A recorded path that leaves the folder is not one of ours.
  write_text(unpacked_record_file(folder.path()),
             R"({"files": [{"id": "x", "path": "../outside.JPG", "size": 1, "crc": 0}]})");
  EXPECT_TRUE(UnpackedRecord::load(folder.path()).files().empty());
}

// Matching is exact and case-sensitive; text that is not recognized, or empty, keeps the zips.
TEST(AfterDownloadTest, ReadsTheRequestsChoice) {
  EXPECT_EQ(read_after_download("keep"), AfterDownload::keep_zips);
  EXPECT_EQ(read_after_download("unpack"), AfterDownload::unpack);
  EXPECT_EQ(read_after_download("unpack_remove"), AfterDownload::unpack_only);
  EXPECT_EQ(read_after_download(""), AfterDownload::keep_zips);
  EXPECT_EQ(read_after_download("Unpack"), AfterDownload::keep_zips);
}

}  // namespace
}  // namespace brindlo::testing
