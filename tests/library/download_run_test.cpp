#include <gtest/gtest.h>

#include <time.h>

#include <algorithm>
#include <cstdlib>
#include <optional>

#include "tests/library/run_fixture.h"
#include "tests/support/env.h"

namespace brindlo::testing {
namespace {

using devcloud::Endpoint;
using devcloud::Fault;

std::vector<std::string> archive_names(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  for (const auto& [name, content] : folder_contents(folder)) {
    if (name != "gopro_media_cache.json" && name != "brindlo_archives.json") names.push_back(name);
  }
  return names;
}

class CatalogueRun : public RunTest {};

TEST_F(CatalogueRun, ArchivesArriveWholeInOrderAndTheNextRunContinues) {
  options.library.items = 24;
  options.library.min_size = 64 * 1024;
  options.library.max_size = 192 * 1024;
  // Numbers may come as text, as the page's fields hold them.
  Json first = request(folder, "My Trip?", 5, 3);
  first["per_page"] = "5";
  first["retries"] = "2";
  app().run(first);

  EXPECT_EQ(app().found(), "Found 15 new files. Will download 3 zips.");
  EXPECT_EQ(app().attempt(), "All 3 zips downloaded successfully!");
  EXPECT_EQ(app().zip_name(), "My_Trip_3_of_3_Brindlo.zip");
  EXPECT_EQ(archive_names(folder), (std::vector<std::string>{"My_Trip_1_of_3_Brindlo.zip", "My_Trip_2_of_3_Brindlo.zip",
                                                             "My_Trip_3_of_3_Brindlo.zip"}));
  const auto& items = cloud().library().items();
  std::vector<std::string> expected_totals;
  for (std::size_t i = 0; i < 3; ++i) {
    const auto zip = read_zip(folder / ("My_Trip_" + std::to_string(i + 1) + "_of_3_Brindlo.zip"));
    EXPECT_TRUE(zip.complete) << "archive " << i + 1;
    EXPECT_EQ(zip.names, filenames(5 * i, 5 * i + 5)) << "archive " << i + 1;
    double listed = 0;
    for (std::size_t k = 5 * i; k < 5 * i + 5; ++k) {
      if (items[k].has_listed_size()) listed += static_cast<double>(items[k].size);
    }
    expected_totals.push_back(mb(0.98 * listed));
  }
  EXPECT_EQ(opening_totals(app().scripts()), expected_totals) << "each archive's estimated size";
  EXPECT_EQ(app().bones(), (std::vector<std::string>{"dropBone(1)", "dropBone(2)", "dropBone(3)"}));
  EXPECT_EQ(searches(), (std::vector<std::string>{"1/1", "100/1", "100/2"}));

  const Json cache = read_json_file(folder / "gopro_media_cache.json");
  EXPECT_EQ(cache.at("total_items"), 24);
  ASSERT_EQ(cache.at("media").size(), 24u);
  for (std::size_t i = 0; i < items.size(); ++i) EXPECT_EQ(cache["media"][i].at("id"), items[i].id) << i;

  // The next run skips the three archives' items and takes the rest from the cache.
  app().run(first);
  EXPECT_EQ(app().found(), "Found 9 new files. Will download 2 zips.");
  EXPECT_EQ(app().attempt(), "All 2 zips downloaded successfully!");
  // Named for the highest number the run writes, so names tell the truth.
  EXPECT_EQ(read_zip(folder / "My_Trip_4_of_5_Brindlo.zip").names, filenames(15, 20));
  EXPECT_EQ(read_zip(folder / "My_Trip_5_of_5_Brindlo.zip").names, filenames(20, 24));
  EXPECT_TRUE(read_zip(folder / "My_Trip_5_of_5_Brindlo.zip").complete);
  EXPECT_EQ(app().bones(),
            (std::vector<std::string>{"dropBone(1)", "dropBone(2)", "dropBone(3)", "dropBone(4)", "dropBone(5)"}));
  EXPECT_EQ(searches().size(), 3u) << "the cache stands in for the listing";

  app().run(first);
  EXPECT_EQ(app().found(), kNoMedia);
  EXPECT_EQ(app().attempt(), kIdle);
  EXPECT_EQ(archive_names(folder).size(), 5u);
  EXPECT_EQ(zip_requests(), 5u);
}

TEST_F(CatalogueRun, AFailedArchiveStopsTheRunAndTheNextStartsAfterTheLastMade) {
  cloud().add_fault(Fault::status_on(Endpoint::media_zip, 500).after(1));
  app().run(request(folder, "", 5, 3, 2));
  EXPECT_EQ(app().found(), "Found 15 new files. Will download 3 zips.");
  EXPECT_EQ(app().attempt(), "Download failed for zip 2. Stopping.");
  EXPECT_EQ(app().zip_name(), "2_of_3_Brindlo.zip");
  EXPECT_EQ(zip_requests(), 3u) << "one archive, then two attempts at the next, and none at the third";
  EXPECT_EQ(archive_names(folder), std::vector<std::string>{"1_of_3_Brindlo.zip"}) << "no partial file is left";
  EXPECT_EQ(app().bones(), std::vector<std::string>{"dropBone(1)"});

  cloud().clear_faults();
  app().run(request(folder, "", 5, 3, 2));
  EXPECT_EQ(app().attempt(), "All 3 zips downloaded successfully!");
  EXPECT_EQ(archive_names(folder), (std::vector<std::string>{"1_of_3_Brindlo.zip", "2_of_4_Brindlo.zip",
                                                             "3_of_4_Brindlo.zip", "4_of_4_Brindlo.zip"}));
  EXPECT_EQ(read_zip(folder / "2_of_4_Brindlo.zip").names, filenames(5, 10));
  EXPECT_EQ(read_zip(folder / "4_of_4_Brindlo.zip").names, filenames(15, 20));
}

// An archive the record does not know (an earlier version's) is opened and
// its items skipped, wherever they sit in the list; one that cannot be opened
// holds nothing and is named.
TEST_F(CatalogueRun, ArchivesTheRecordDoesNotKnowAreReadForWhatTheyHold) {
  options.library.items = 40;
  options.library.max_size = 32 * 1024;
  const auto earlier = make_folder("earlier");
  std::vector<std::pair<std::size_t, std::string>> middle;
  for (std::size_t i = 20; i < 30; ++i) middle.emplace_back(i, "");
  write_cache(earlier, middle);
  app().run(request(earlier, "Trip", 10, 1));
  ASSERT_EQ(read_zip(earlier / "Trip_1_of_1_Brindlo.zip").names, filenames(20, 30));
  std::filesystem::copy_file(earlier / "Trip_1_of_1_Brindlo.zip", folder / "Trip_4_of_4_Brindlo.zip");
  write_text(folder / "Trip_3_of_4_Brindlo.zip", "made before");

  app().run(request(folder, "Trip", 10, 2));
  EXPECT_EQ(app().found(), "Found 20 new files. Will download 2 zips.");
  EXPECT_EQ(app().attempt(), "All 2 zips downloaded successfully!");
  EXPECT_EQ(app().status("FOLDER_STATUS"),
            "These archives cannot be opened, so their files are downloaded again: Trip_3_of_4_Brindlo.zip");
  EXPECT_EQ(read_zip(folder / "Trip_5_of_6_Brindlo.zip").names, filenames(0, 10));
  EXPECT_EQ(read_zip(folder / "Trip_6_of_6_Brindlo.zip").names, filenames(10, 20));
  EXPECT_EQ(read_text(folder / "Trip_3_of_4_Brindlo.zip"), "made before");
  EXPECT_EQ(app().bones(), (std::vector<std::string>{"dropBone(1)", "dropBone(5)", "dropBone(6)"}))
      << "the earlier folder's one, then this folder's";

  app().run(request(folder, "Trip", 10, 2));
  EXPECT_EQ(app().found(), "Found 10 new files. Will download 1 zips.");
  EXPECT_EQ(read_zip(folder / "Trip_7_of_7_Brindlo.zip").names, filenames(30, 40));
  app().run(request(folder, "Trip", 10, 2));
  EXPECT_EQ(app().found(), kNoMedia);
}

TEST_F(CatalogueRun, NumbersFollowTheHighestArchiveOfTheSameBase) {
  struct Case {
    std::vector<std::string> present;
    std::string base;
    std::string expected;
    std::size_t item;  // one item per archive; files that are no zip hold none
  };
  const Case cases[] = {
      {{"3_of_3_Brindlo.zip", "12_of_12_Brindlo.zip"}, "", "13_of_13_Brindlo.zip", 0},
      {{"3_of_3_Brindlo.zip", "12_of_12_Brindlo.zip"}, "Trip", "Trip_1_of_1_Brindlo.zip", 0},
      // Digits inside a base are part of it, not a number.
      {{"Trip_2024_6_of_3_Brindlo.zip", "Trip_9_of_9_Brindlo.zip"}, "Trip 2024", "Trip_2024_7_of_7_Brindlo.zip", 0},
      {{"Trip_2024_6_of_3_Brindlo.zip"}, "Trip", "Trip_1_of_1_Brindlo.zip", 0},
      {{"Trip_2024_6_of_3_Brindlo.zip"}, "", "1_of_1_Brindlo.zip", 0},
      // Only names that end in "_Brindlo.zip" are archives.
      {{"Trip_9_of_2_Brindlo.zip.bak"}, "Trip", "Trip_1_of_1_Brindlo.zip", 0},
      {{"Tripod_20_of_20_Brindlo.zip", "Trip_x_of_3_Brindlo.zip", "Trip_5_of_Brindlo.zip", "Trip_7_of_7_Brindlo.part",
        "Trip_8_of_8_Other.zip", "Trip__9_of_9_Brindlo.zip"},
       "Trip",
       "Trip_1_of_1_Brindlo.zip",
       0},
  };
  int round = 0;
  for (const auto& c : cases) {
    const auto target = make_folder("case" + std::to_string(++round));
    for (const auto& name : c.present) write_text(target / name, "old");
    app().run(request(target, c.base, 1, 1));
    EXPECT_EQ(app().attempt(), "All 1 zips downloaded successfully!") << round;
    std::vector<std::string> made;
    for (const auto& [name, content] : folder_contents(target)) {
      if (content != "old" && name != "gopro_media_cache.json" && name != "brindlo_archives.json") {
        made.push_back(name);
      }
    }
    EXPECT_EQ(made, std::vector<std::string>{c.expected}) << round;
    EXPECT_EQ(read_zip(target / c.expected).names, filenames(c.item, c.item + 1)) << round;
  }
}

TEST_F(CatalogueRun, ANumberBeyondTheLargestWholeNumberMakesNoArchive) {
  const std::string highest = "99999999999999999999_of_1_Brindlo.zip";
  write_text(folder / highest, "old");
  app().run(request(folder, "", 2, 1));
  EXPECT_NE(app().attempt(), "All 1 zips downloaded successfully!") << app().zip_name();
  EXPECT_EQ(zip_requests(), 0u);
  for (const auto& name : archive_names(folder)) EXPECT_EQ(name, highest);
}

// Only what an archive is seen to hold counts: what the cloud leaves out is
// asked for again in a later archive of the run, a bounded number of times,
// and the run ends saying which files it could not get.
TEST_F(CatalogueRun, ItemsTheCloudLeavesOutAreAskedForAgainThenNamed) {
  options.library.items = 12;
  const auto& items = cloud().library().items();
  const int once = cloud().add_fault(Fault::leave_out(2).times(1));
  app().run(request(folder, "", 5, 2));
  EXPECT_EQ(app().found(), "Found 10 new files. Will download 2 zips.");
  EXPECT_EQ(app().attempt(), "All 3 zips downloaded successfully!");
  EXPECT_EQ(read_zip(folder / "3_of_3_Brindlo.zip").names, std::vector<std::string>{items[1].filename});
  EXPECT_EQ(app().downloads.last_outcome().end, RunEnd::all_in_folder);
  cloud().remove_fault(once);

  // Every archive leaves out its first item: the ninth is never sent.
  cloud().add_fault(Fault::leave_out(1));
  const auto zips = zip_requests();
  app().run(request(folder, "", 3, 1, 1));
  EXPECT_EQ(app().attempt(), "1 of 2 files could not be downloaded.");
  EXPECT_EQ(zip_requests() - zips, 2u) << "the archive, then the item alone (an empty zip), with one attempt each";
  const RunOutcome outcome = app().downloads.last_outcome();
  EXPECT_EQ(outcome.end, RunEnd::items_missing);
  ASSERT_EQ(outcome.not_fetched.size(), 1u);
  EXPECT_EQ(outcome.not_fetched[0].id, items[10].id);
  EXPECT_EQ(app().scripts().back().rfind("showMissingFiles(", 0), 0u);
  EXPECT_NE(app().scripts().back().find(items[10].filename), std::string::npos);
  EXPECT_NE(app().scripts().back().find(devcloud::format_time(items[10].captured_at)), std::string::npos);

  cloud().clear_faults();
  app().run(request(folder, "", 3, 1));
  EXPECT_EQ(app().attempt(), "All 1 zips downloaded successfully!");
  EXPECT_EQ(read_zip(folder / "5_of_5_Brindlo.zip").names, (std::vector<std::string>{items[10].filename}));
}

// A local time zone for one test, so that "today" must come from UTC.
class LocalZone {
 public:
  explicit LocalZone(const char* zone) {
    if (const char* old = std::getenv("TZ")) saved_ = old;
    testing::set_env("TZ", zone);
    testing::reread_time_zone();
  }
  LocalZone(const LocalZone&) = delete;
  LocalZone& operator=(const LocalZone&) = delete;
  ~LocalZone() {
    if (saved_) {
      testing::set_env("TZ", *saved_);
    } else {
      testing::unset_env("TZ");
    }
    testing::reread_time_zone();
  }

 private:
  std::optional<std::string> saved_;
};

// A date filter chooses among the items no archive holds, and the number
// of zips applies to it as without one.
TEST_F(CatalogueRun, ADateFilterTakesTheMatchingItemsNoArchiveHoldsYet) {
  // Late on a Monday in UTC, and Tuesday already at UTC+14: "week" is the Monday alone.
  const LocalZone zone("XST-14");
  set_today(
      at(std::chrono::sys_days(std::chrono::year(2024) / 6 / 10), std::chrono::hours(23) + std::chrono::minutes(59)));
  write_cache(folder, {
                          {0, "2024-06-11T01:00:00+02:00"},  // Monday in UTC, Tuesday as written
                          {1, "2024-06-10T23:30:00-05:00"},  // Tuesday in UTC, Monday as written
                          {2, ""},
                          {3, "2024-06-10T00:00:00Z"},
                          {4, "2024-06-10"},
                          {5, "2024-06-09T23:59:59Z"},  // the week's start is passed: the walk ends
                          {6, "2024-06-10T12:00:00Z"},
                      });
  const std::string cache = read_text(folder / "gopro_media_cache.json");
  Json week = request(folder, "Week", 2, 1);
  week["date_filter"] = Json{{"type", "week"}};
  const auto& items = cloud().library().items();

  app().run(week);
  EXPECT_EQ(app().found(), "Found 2 new files. Will download 1 zips.");
  EXPECT_EQ(app().attempt(), "All 1 zips downloaded successfully!");
  EXPECT_EQ(read_zip(folder / "Week_1_of_1_Brindlo.zip").names,
            (std::vector<std::string>{items[1].filename, items[3].filename}));
  EXPECT_EQ(app().downloads.preview_download(week).at("range_in_folder"), 2);

  // The same filter with more files per zip: only what is left.
  week["per_page"] = 5;
  app().run(week);
  EXPECT_EQ(app().found(), "Found 1 new files. Will download 1 zips.");
  EXPECT_EQ(read_zip(folder / "Week_2_of_2_Brindlo.zip").names, std::vector<std::string>{items[4].filename});
  EXPECT_TRUE(read_zip(folder / "Week_2_of_2_Brindlo.zip").complete);

  app().run(week);
  EXPECT_EQ(app().found(), kNoMedia);
  EXPECT_EQ(app().bones(), (std::vector<std::string>{"dropBone(1)", "dropBone(2)"}));
  EXPECT_TRUE(searches().empty());
  EXPECT_EQ(read_text(folder / "gopro_media_cache.json"), cache) << "a present cache is used unchanged";
}

}  // namespace
}  // namespace brindlo::testing
