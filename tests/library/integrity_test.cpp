// A backup that never silently misses a file: resuming, listing failures,
// refused sign-ins, archives of nothing, leftovers and closing, through the
// real Api against the simulated cloud.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "library/folder_check.h"
#include "tests/library/api_fixture.h"
#include "tests/support/small_disk.h"

namespace brindlo::testing {
namespace {

namespace fs = std::filesystem;
using devcloud::Endpoint;
using devcloud::Fault;

constexpr const char* kExpired = "Your GoPro sign-in has expired. Please sign in again.";
constexpr const char* kListingFailed = "Could not get the media list from GoPro. Please try again.";
constexpr const char* kCanceled = "Download canceled by user.";

class ResumeTest : public ApiRunTest {
 protected:
  // The media cache as a listing made before the newest `uploads_after` items
  // were uploaded would have left it.
  void cache_without_newest(std::size_t uploads_after) {
    const auto& items = cloud().library().items();
    Json media = Json::array();
    for (std::size_t i = uploads_after; i < items.size(); ++i) {
      media.push_back({{"id", items[i].id},
                       {"file_size", items[i].size},
                       {"captured_at", devcloud::format_time(items[i].captured_at)},
                       {"filename", items[i].filename}});
    }
    write_text(folder / "gopro_media_cache.json", Json{{"total_items", media.size()}, {"media", media}}.dump());
  }
};

// Each row changes the folder or the cloud between runs the way a user or
// the service can; the last run takes whatever is left. Every item must end
// up in exactly one archive, or, where a row allows a duplicate as the price
// of doubt, in at least one.
TEST_F(ResumeTest, EveryItemEndsUpInExactlyOneArchive) {
  options.library.items = 130;  // two listing pages
  enum class Do {
    run,
    refresh,
    forget_record,
    remove_archive,
    copy_archive,
    damage_archive,
    cache_without_newest,
    fault,
    clear_faults,
  };
  struct Step {
    Do what;
    long long per_page = 0;
    long long max_zips = 0;
    std::string name = {};    // a base name, or the archive acted on
    std::string expect = {};  // the run's final attempt text; empty: all zips it plans
    std::optional<Fault> fault = {};
    bool dated = false;  // the run filters by a capture-date range holding every item
  };
  struct Row {
    const char* what;
    std::vector<Step> steps;
    long long last_per_page;
    bool duplicates_allowed = false;
  };
  const auto fault = [](Fault f) { return Step{Do::fault, 0, 0, {}, {}, f}; };
  const Step clear{Do::clear_faults};
  const std::vector<Row> rows = {
      // The earlier table: files per zip up and down, a refresh with new
      // uploads, a folder from an earlier version, an archive removed by hand.
      {"files per zip up", {{Do::run, 4, 3}, {Do::run, 10, 2}}, 17},
      {"files per zip down", {{Do::run, 10, 2}, {Do::run, 3, 3}}, 16},
      {"a refresh with new uploads",
       {{Do::cache_without_newest, 12}, {Do::run, 5, 2}, {Do::refresh}, {Do::run, 5, 3}},
       18},
      {"a folder from an earlier version", {{Do::run, 5, 2}, {Do::forget_record}, {Do::run, 5, 2}}, 15},
      {"an archive removed by hand", {{Do::run, 5, 3}, {Do::remove_archive, 0, 0, "2_of_3_Brindlo.zip"}}, 19},
      // 1. The cloud's zip lacks an item once: asked for again in the same run.
      {"a zip that leaves out an item once",
       {fault(Fault::leave_out(3).times(1)), {Do::run, 10, 2, "", "All 3 zips downloaded successfully!"}, clear},
       19},
      // ... and every time: the run says so, and a later run fetches it.
      {"a zip that always leaves out its first item",
       {fault(Fault::leave_out(1)), {Do::run, 10, 2, "", "1 of 20 files could not be downloaded."}, clear},
       19},
      // 2. New uploads shift the listing's pages: items listed twice.
      {"pages that shift while listing",
       {fault(Fault::shifted_pages(7).after(2)), {Do::run, 50, 6, "", "All 3 zips downloaded successfully!"}, clear},
       40},
      // ... or deletions: items never listed, until a refresh.
      {"pages that skip while listing",
       {fault(Fault::shifted_pages(-7).after(2)),
        {Do::run, 50, 2},
        clear,
        {Do::run, 100, 10, "", "All 1 zips downloaded successfully!"},
        {Do::refresh}},
       40},
      // 3. The same date filter twice, files per zip changed.
      {"one date filter, two runs", {{Do::run, 10, 2, "", "", {}, true}, {Do::run, 4, 3, "", "", {}, true}}, 30},
      // 4. A copy of an archive under a name that is no archive.
      {"an archive copied to .bak",
       {{Do::run, 5, 3}, {Do::copy_archive, 0, 0, "1_of_3_Brindlo.zip"}, {Do::run, 5, 2}},
       20},
      // 5. The record deleted, the archives kept, files per zip changed.
      {"the record deleted", {{Do::run, 6, 4}, {Do::forget_record}, {Do::run, 9, 2}}, 25},
      // 6. Another base name in the same folder.
      {"a new base name", {{Do::run, 5, 3}, {Do::run, 5, 2, "Trip"}}, 11},
      // Entries named otherwise than the listing: in a folder, with a suffix.
      {"entries in a folder", {fault(Fault::in_folder("100GOPRO/")), {Do::run, 10, 3}, clear}, 30},
      {"entries with a suffix", {fault(Fault::suffixed_names()), {Do::run, 10, 3}, clear}, 30},
      // A damaged archive holds nothing: its items are fetched again.
      {"a damaged archive", {{Do::run, 10, 3}, {Do::damage_archive, 0, 0, "2_of_3_Brindlo.zip"}}, 40, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    fs::remove_all(folder);
    fs::create_directories(folder);
    std::set<std::string> damaged;
    for (const Step& step : row.steps) {
      switch (step.what) {
        case Do::run: {
          Json r = request(folder, step.name, step.per_page, step.max_zips);
          if (step.dated) r["date_filter"] = {{"type", "custom"}, {"range", "2019-01-01 to 2030-12-31"}};
          run(r);
          EXPECT_EQ(attempt(), step.expect.empty()
                                   ? "All " + std::to_string(step.max_zips) + " zips downloaded successfully!"
                                   : step.expect);
          break;
        }
        case Do::refresh:
          api().refresh_media_list(folder.string());
          break;
        case Do::forget_record:
          fs::remove(folder / "brindlo_archives.json");
          break;
        case Do::remove_archive:
          fs::remove(folder / step.name);
          break;
        case Do::copy_archive:
          fs::copy_file(folder / step.name, folder / (step.name + ".bak"));
          break;
        case Do::damage_archive:
          fs::resize_file(folder / step.name, fs::file_size(folder / step.name) / 2);
          damaged.insert(step.name);
          break;
        case Do::cache_without_newest:
          cache_without_newest(static_cast<std::size_t>(step.per_page));
          break;
        case Do::fault:
          cloud().add_fault(*step.fault);
          break;
        case Do::clear_faults:
          cloud().clear_faults();
          break;
      }
    }
    run(request(folder, "", row.last_per_page, 100));
    for (const auto& [file, count] : copies(folder, damaged)) {
      if (row.duplicates_allowed) {
        EXPECT_GE(count, 1) << file;
      } else {
        EXPECT_EQ(count, 1) << file;
      }
    }
    run(request(folder, "", row.last_per_page, 100));
    EXPECT_EQ(found(), "No new media found.");
    EXPECT_EQ(status("LIST_STATUS").rfind("The media list is incomplete", 0), std::string::npos);
  }
}

class CheckTest : public ApiRunTest {};

// The check reads every archive through: what the folder holds, what it
// lacks, what it holds twice and what is damaged, and it rebuilds the record.
TEST_F(CheckTest, TheFolderCheckReportsWhatTheArchivesHold) {
  run(request(folder, "", 10, 3));
  ASSERT_EQ(attempt(), "All 3 zips downloaded successfully!");
  fs::copy_file(folder / "1_of_3_Brindlo.zip", folder / "Copy_1_of_1_Brindlo.zip");
  // A flipped byte inside the data of the third archive: its directory still reads.
  {
    std::fstream third(folder / "3_of_3_Brindlo.zip", std::ios::in | std::ios::out | std::ios::binary);
    third.seekp(200);
    third.put('\x5a');
  }
  fs::remove(folder / "brindlo_archives.json");

  const auto list = folder_media_list(folder);
  ASSERT_TRUE(list);
  CancelSignal cancel;
  std::uint64_t last_done = 0;
  std::uint64_t total = 0;
  const FolderCheck check(cancel, [&](std::uint64_t done, std::uint64_t of, const std::string&) {
    EXPECT_GE(done, last_done);
    last_done = done;
    total = of;
  });
  const FolderReport report = check.check(folder, *list);
  const auto& items = cloud().library().items();
  EXPECT_TRUE(report.listed);
  EXPECT_EQ(report.archives, 4);
  EXPECT_EQ(report.damaged, std::vector<std::string>{"3_of_3_Brindlo.zip"});
  EXPECT_EQ(report.items_in_folder, 20);
  ASSERT_EQ(report.missing.size(), 20u);
  EXPECT_EQ(report.missing.front().id, items[20].id) << "the damaged archive's items, then the rest";
  ASSERT_EQ(report.held_twice.size(), 10u);
  EXPECT_EQ(report.held_twice[0].archives, (std::vector<std::string>{"1_of_3_Brindlo.zip", "Copy_1_of_1_Brindlo.zip"}));
  std::uint64_t extra = 0;
  for (const auto& twice : report.held_twice) extra += twice.extra_bytes;
  EXPECT_EQ(report.twice_bytes, extra);
  EXPECT_GT(extra, 0u);
  EXPECT_EQ(last_done, total) << "progress reaches the end";
  const Json record = read_json_file(folder / "brindlo_archives.json");
  EXPECT_EQ(record.at("archives").size(), 4u) << "rebuilt from what was read";
  EXPECT_EQ(record.at("archives").at("3_of_3_Brindlo.zip"), Json::array()) << "damaged: it holds nothing";
  EXPECT_EQ(record.at("damaged"), Json::array({"3_of_3_Brindlo.zip"}));

  // Through the bridge operation: progress, then the report for the page.
  api().check_folder(folder.string());
  ASSERT_TRUE(api().wait_for_folder_check_end(20s));
  const auto scripts = window->scripts();
  EXPECT_TRUE(std::any_of(scripts.begin(), scripts.end(),
                          [](const std::string& s) { return s.rfind("onFolderCheckProgress(", 0) == 0; }));
  ASSERT_EQ(scripts.back().rfind("onFolderCheckDone({", 0), 0u) << scripts.back();
  EXPECT_NE(scripts.back().find("\"damaged\":[\"3_of_3_Brindlo.zip\"]"), std::string::npos);

  // A run after the check fetches what is missing, the damaged archive's items too.
  run(request(folder, "", 10, 2));
  EXPECT_EQ(attempt(), "All 2 zips downloaded successfully!");
  const std::set<std::string> skip{"3_of_3_Brindlo.zip"};
  for (const auto& [file, copies_of] : copies(folder, skip)) EXPECT_GE(copies_of, 1) << file;
}

// Without a media list there is nothing to compare with, and without a
// folder nothing to check: the page is told so.
TEST_F(CheckTest, AFolderWithoutAListOrNoFolderAtAllIsSaidSo) {
  api().check_folder(folder.string());
  ASSERT_TRUE(api().wait_for_folder_check_end(20s));
  const std::string done = window->scripts().back();
  EXPECT_NE(done.find("\"listed\":false"), std::string::npos) << done;
  api().check_folder("");
  EXPECT_EQ(window->scripts().back().rfind("onFolderCheckDone(null, ", 0), 0u) << window->scripts().back();
}

class ListingTest : public ApiRunTest {};

// A listing that fails before it has anything writes no cache: the next run
// lists again instead of finding "no new media" for ever.
TEST_F(ListingTest, AFailureBeforeAnythingIsListedIsReportedAndNotCached) {
  api();
  const int fault = cloud().add_fault(Fault::status_on_page(1, 500));
  run(request(folder, "", 10, 1));
  EXPECT_EQ(found(), kListingFailed);
  EXPECT_FALSE(fs::exists(folder / "gopro_media_cache.json"));
  EXPECT_EQ(requests(Endpoint::media_zip), 0u);

  cloud().remove_fault(fault);
  run(request(folder, "", 10, 1));
  EXPECT_EQ(attempt(), "All 1 zips downloaded successfully!");
}

// 401 and 403 mean the sign-in is gone: no retry, no cache, a text that says
// so, and the next start after a new sign-in goes on where this one stopped.
TEST_F(ListingTest, ARefusedSignInEndsTheRunAtOnceAndTheNextStartGoesOn) {
  api();
  int fault = cloud().add_fault(Fault::status_on(Endpoint::media_search, 401));
  run(request(folder, "", 5, 3, 4));
  EXPECT_EQ(found(), kExpired);
  EXPECT_EQ(requests(Endpoint::media_search), 1u) << "not one listing page after the refusal";
  EXPECT_FALSE(fs::exists(folder / "gopro_media_cache.json"));
  cloud().remove_fault(fault);

  fault = cloud().add_fault(Fault::status_on(Endpoint::media_zip, 403).after(1));
  run(request(folder, "", 5, 3, 4));
  EXPECT_EQ(attempt(), kExpired);
  EXPECT_EQ(requests(Endpoint::media_zip), 2u) << "no retry of the refused archive";
  EXPECT_TRUE(fs::exists(folder / "1_of_3_Brindlo.zip"));
  EXPECT_FALSE(fs::exists(folder / "2_of_3_Brindlo.zip"));
  EXPECT_FALSE(fs::exists(folder / "2_of_3_Brindlo.part"));
  cloud().remove_fault(fault);

  run(request(folder, "", 5, 100));
  for (const auto& [file, count] : copies(folder)) EXPECT_EQ(count, 1) << file;
}

// A list cut short after page 1 is cached, and every run that uses it says
// the list is incomplete until it is refreshed.
TEST_F(ListingTest, AListCutShortIsCachedAndShownIncompleteUntilRefreshed) {
  options.library.items = 250;
  api();
  const int fault = cloud().add_fault(Fault::status_on_page(2, 500).times(1));
  run(request(folder, "", 50, 1));
  const std::string incomplete =
      "The media list is incomplete: 100 of 250 items listed. Refresh the media list to fetch the rest.";
  EXPECT_EQ(status("LIST_STATUS"), incomplete);
  EXPECT_EQ(attempt(), "All 1 zips downloaded successfully!");
  cloud().remove_fault(fault);
  run(request(folder, "", 50, 1));
  EXPECT_EQ(status("LIST_STATUS"), incomplete) << "the cached list is still short";

  api().refresh_media_list(folder.string());
  run(request(folder, "", 50, 1));
  EXPECT_EQ(status("LIST_STATUS"), "...") << "listed in full";
  EXPECT_EQ(attempt(), "All 1 zips downloaded successfully!");
}

class ArchiveTest : public ApiRunTest {};

// An archive of nothing is a failed attempt: its media are not taken as
// downloaded, so the next run fetches them.
TEST_F(ArchiveTest, AnArchiveWithNoEntriesIsNotCountedAsDownloaded) {
  api();
  const int fault = cloud().add_fault(Fault::empty_archive());
  run(request(folder, "", 10, 1, 2));
  EXPECT_EQ(attempt(), "Download failed for zip 1. Stopping.");
  EXPECT_EQ(requests(Endpoint::media_zip), 2u);
  EXPECT_FALSE(fs::exists(folder / "1_of_1_Brindlo.zip"));

  cloud().remove_fault(fault);
  run(request(folder, "", 10, 100));
  for (const auto& [file, count] : copies(folder)) EXPECT_EQ(count, 1) << file;
}

// A crash leaves partial archives; the next run removes those of our naming
// and nothing else.
TEST_F(ArchiveTest, StalePartialArchivesAreRemovedWhenARunStarts) {
  for (const char* name : {"Trip_3_of_5_Brindlo.part", "7_of_9_Brindlo.part", "Other_Name_12_of_40_Brindlo.part"}) {
    write_text(folder / name, std::string(100'000, 'p'));
  }
  for (const char* name : {"notes.part", "Trip_x_of_5_Brindlo.part", "7_of_9_Brindlo.partial", "Brindlo.part"}) {
    write_text(folder / name, "keep");
  }
  run(request(folder, "Trip", 10, 1));
  EXPECT_EQ(attempt(), "All 1 zips downloaded successfully!");
  std::vector<std::string> left;
  for (const auto& entry : fs::directory_iterator(folder)) left.push_back(entry.path().filename().string());
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{"7_of_9_Brindlo.partial", "Brindlo.part", "Trip_1_of_1_Brindlo.zip",
                                            "Trip_x_of_5_Brindlo.part", "brindlo_archives.json",
                                            "gopro_media_cache.json", "notes.part"}));
}

class DiskTest : public ApiRunTest {
 protected:
  DiskTest() {
    options.library.min_size = 200'000;
    options.library.max_size = 300'000;
    options.library.size_mix = {100, 0, 0, 0};  // every size listed
  }
  std::uint64_t bytes_of(std::size_t from, std::size_t to) {
    std::uint64_t sum = 0;
    for (std::size_t i = from; i < to; ++i) sum += cloud().library().items()[i].size;
    return sum;
  }
};

// An archive that cannot fit is never begun, and the text says how much
// room it needs.
TEST_F(DiskTest, AnArchiveThatCannotFitStopsTheRunBeforeWriting) {
  SmallDisk disk(folder, 256 * 1024);
  if (!disk.mounted()) {
    // CI runs as root: there the case must run, never quietly skip.
    if (::geteuid() == 0) FAIL() << "cannot mount a small tmpfs as root: " << disk.why();
    GTEST_SKIP() << "cannot mount a small tmpfs here (" << disk.why() << "); needs root";
  }
  run(request(folder, "", 2, 3));
  const std::regex shape(
      R"(Not enough disk space for zip 1: about ([0-9]+\.[0-9]{2}) MB needed, ([0-9]+\.[0-9]{2}) MB free\.)");
  std::smatch match;
  const std::string text = attempt();
  ASSERT_TRUE(std::regex_match(text, match, shape)) << text;
  EXPECT_EQ(match[1].str(), megabytes(0.98 * static_cast<double>(bytes_of(0, 2))));
  EXPECT_LT(std::stod(match[2].str()), 0.25);
  EXPECT_EQ(requests(Endpoint::media_zip), 0u);
  EXPECT_FALSE(fs::exists(folder / "1_of_3_Brindlo.part"));
}

// A disk that fills during a transfer (the listing gave sizes far too small
// to warn) ends the run cleanly: the partial file goes, the text says the
// disk is full, and the archive made before it stays whole.
TEST_F(DiskTest, ADiskThatFillsMidTransferEndsTheRunAndKeepsWhatWasMade) {
  const auto& items = cloud().library().items();
  SmallDisk disk(folder, bytes_of(0, 2) + bytes_of(2, 4) / 2 + 100 * 1024);
  if (!disk.mounted()) {
    // CI runs as root: there the case must run, never quietly skip.
    if (::geteuid() == 0) FAIL() << "cannot mount a small tmpfs as root: " << disk.why();
    GTEST_SKIP() << "cannot mount a small tmpfs here (" << disk.why() << "); needs root";
  }
  Json media = Json::array();
  for (const auto& item : items) media.push_back({{"id", item.id}, {"file_size", 1}, {"filename", item.filename}});
  write_text(folder / "gopro_media_cache.json", Json{{"total_items", media.size()}, {"media", media}}.dump());

  run(request(folder, "", 2, 3, 3));
  EXPECT_EQ(attempt(), "The disk is full. Zip 2 was not saved.");
  EXPECT_EQ(requests(Endpoint::media_zip), 2u) << "no retry onto a full disk";
  EXPECT_FALSE(fs::exists(folder / "2_of_3_Brindlo.part"));
  EXPECT_FALSE(fs::exists(folder / "2_of_3_Brindlo.zip"));
  const ZipContents first = read_zip(folder / "1_of_3_Brindlo.zip");
  EXPECT_TRUE(first.complete);
  EXPECT_EQ(first.names, (std::vector<std::string>{items[0].filename, items[1].filename}));
}

class CloseTest : public ApiRunTest {};

// Closing during a run asks first; quitting then cancels the run, which
// removes its unfinished archive before the window goes.
TEST_F(CloseTest, DuringARunTheUserIsAskedAndQuittingCleansUp) {
  options.library.min_size = 200'000;
  options.library.max_size = 300'000;
  api();
  cloud().add_fault(Fault::slow(Endpoint::media_zip, 100'000));
  api().start_download(request(folder, "", 5, 1));
  const fs::path partial = folder / "1_of_1_Brindlo.part";
  ASSERT_TRUE(eventually([&] { return fs::exists(partial); }));

  EXPECT_FALSE(api().close_requested()) << "the window stays until the user answers";
  EXPECT_EQ(window->scripts().back(), "onCloseRequested(true)");
  EXPECT_TRUE(window->is_open());
  EXPECT_TRUE(api().download_running());

  const auto asked = std::chrono::steady_clock::now();
  api().quit_app();
  EXPECT_LT(std::chrono::steady_clock::now() - asked, 2s);
  EXPECT_FALSE(api().download_running());
  EXPECT_FALSE(window->is_open());
  EXPECT_FALSE(fs::exists(partial));
  EXPECT_EQ(attempt(), kCanceled);
  EXPECT_TRUE(api().close_requested()) << "once quitting, the close goes through";
}

// Without a run the page gets the chance to save; a page that never answers
// does not keep the program open.
TEST_F(CloseTest, WithoutARunThePageMaySaveFirstAndTheWindowClosesAnyway) {
  close_save_limit = 300ms;
  api();
  EXPECT_FALSE(api().close_requested());
  EXPECT_EQ(window->scripts().back(), "onCloseRequested(false)");
  EXPECT_TRUE(window->is_open());
  EXPECT_TRUE(eventually([&] { return !window->is_open(); }, 5s)) << "closed once the page's time was up";
  EXPECT_TRUE(api().close_requested());
}

}  // namespace
}  // namespace brindlo::testing
