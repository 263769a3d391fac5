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
  EXPECT_EQ(read_zip(folder / "My_Trip_4_of_2_Brindlo.zip").names, filenames(15, 20));
  EXPECT_EQ(read_zip(folder / "My_Trip_5_of_2_Brindlo.zip").names, filenames(20, 24));
  EXPECT_TRUE(read_zip(folder / "My_Trip_5_of_2_Brindlo.zip").complete);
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
  EXPECT_EQ(archive_names(folder), (std::vector<std::string>{"1_of_3_Brindlo.zip", "2_of_3_Brindlo.zip",
                                                             "3_of_3_Brindlo.zip", "4_of_3_Brindlo.zip"}));
  EXPECT_EQ(read_zip(folder / "2_of_3_Brindlo.zip").names, filenames(5, 10));
  EXPECT_EQ(read_zip(folder / "4_of_3_Brindlo.zip").names, filenames(15, 20));
}

TEST_F(CatalogueRun, EarlierArchivesOfTheBaseAreSkippedWithTheirItems) {
  options.library.items = 100;
  options.library.max_size = 32 * 1024;
  write_text(folder / "Trip_4_of_4_Brindlo.zip", "made before");
  app().run(request(folder, "Trip", 10, 2));
  EXPECT_EQ(app().found(), "Found 20 new files. Will download 2 zips.");
  EXPECT_EQ(app().attempt(), "All 2 zips downloaded successfully!");
  EXPECT_EQ(read_zip(folder / "Trip_5_of_2_Brindlo.zip").names, filenames(40, 50));
  EXPECT_EQ(read_zip(folder / "Trip_6_of_2_Brindlo.zip").names, filenames(50, 60));
  EXPECT_EQ(read_text(folder / "Trip_4_of_4_Brindlo.zip"), "made before");
  EXPECT_EQ(app().bones(), (std::vector<std::string>{"dropBone(5)", "dropBone(6)"}));
}

TEST_F(CatalogueRun, NumbersFollowTheHighestArchiveOfTheSameBase) {
  struct Case {
    std::vector<std::string> present;
    std::string base;
    std::string expected;
    std::size_t item;  // one item per archive, after as many as the number skips
  };
  const Case cases[] = {
      {{"3_of_3_Brindlo.zip", "12_of_12_Brindlo.zip"}, "", "13_of_1_Brindlo.zip", 12},
      {{"3_of_3_Brindlo.zip", "12_of_12_Brindlo.zip"}, "Trip", "Trip_1_of_1_Brindlo.zip", 0},
      // Digits inside a base are part of it, not a number.
      {{"Trip_2024_6_of_3_Brindlo.zip", "Trip_9_of_9_Brindlo.zip"}, "Trip 2024", "Trip_2024_7_of_1_Brindlo.zip", 6},
      {{"Trip_2024_6_of_3_Brindlo.zip"}, "Trip", "Trip_1_of_1_Brindlo.zip", 0},
      {{"Trip_2024_6_of_3_Brindlo.zip"}, "", "1_of_1_Brindlo.zip", 0},
      {{"Trip_9_of_2_Brindlo.zip.bak"}, "Trip", "Trip_10_of_1_Brindlo.zip", 9},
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

TEST_F(CatalogueRun, ADateFilterTakesEveryMatchingItemInEveryRun) {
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

  app().run(week);
  EXPECT_EQ(app().found(), "Found 3 new files. Will download 2 zips.");
  EXPECT_EQ(app().attempt(), "All 2 zips downloaded successfully!");
  const std::vector<std::string> first_pair{cloud().library().items()[1].filename,
                                            cloud().library().items()[3].filename};
  const std::vector<std::string> last_one{cloud().library().items()[4].filename};
  EXPECT_EQ(read_zip(folder / "Week_1_of_2_Brindlo.zip").names, first_pair);
  EXPECT_EQ(read_zip(folder / "Week_2_of_2_Brindlo.zip").names, last_one);

  app().run(week);
  EXPECT_EQ(app().found(), "Found 3 new files. Will download 2 zips.");
  EXPECT_EQ(app().attempt(), "All 2 zips downloaded successfully!");
  EXPECT_EQ(read_zip(folder / "Week_3_of_2_Brindlo.zip").names, first_pair);
  EXPECT_EQ(read_zip(folder / "Week_4_of_2_Brindlo.zip").names, last_one);
  EXPECT_TRUE(read_zip(folder / "Week_4_of_2_Brindlo.zip").complete);
  EXPECT_EQ(app().bones(), (std::vector<std::string>{"dropBone(1)", "dropBone(2)", "dropBone(3)", "dropBone(4)"}));
  EXPECT_TRUE(searches().empty());
  EXPECT_EQ(read_text(folder / "gopro_media_cache.json"), cache) << "a present cache is used unchanged";
}

}  // namespace
}  // namespace brindlo::testing
