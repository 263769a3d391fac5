/*
 * Compares the plan that preview_download returns with what the same folder and cloud give a run.
 * The first test takes a preview before a run, after it and again with the archive record gone;
 * the second replaces the run with a hand-written cache; the third asks for a preview from inside
 * a run. Library options have to be set before the first call that reaches the cloud, since the
 * server is built from them at that point.
 */
#include <gtest/gtest.h>

#include "library/archive_record.h"
#include "tests/library/run_fixture.h"

namespace brindlo::testing {
namespace {

class RunPreview : public RunTest {};

// What the next run would do, read from the folder as the run reads it.
TEST_F(RunPreview, TellsWhatTheNextRunTakesFromTheFolder) {
  options.library.items = 24;
  options.library.min_size = 1024;
  options.library.max_size = 4096;
  const Json plan_request = request(folder, "Trip", 5, 2);
  Json before = app().downloads.preview_download(plan_request);
  EXPECT_EQ(before.at("listed"), false) << "no list yet: nothing to tell";
  EXPECT_EQ(before.at("last_number"), 0);

  app().run(plan_request);
  ASSERT_EQ(app().attempt(), "All 2 zips downloaded successfully!");
  const auto& items = cloud().library().items();
  long long bytes = 0;
  // The run took 2 archives of 5, items 0 to 9, so the next 2 archives cover items 10 to 19 of the
  // 24.
  for (std::size_t i = 10; i < 20; ++i) {
    // Items without a listed size add nothing to the expected total.
    if (items[i].has_listed_size()) bytes += static_cast<long long>(items[i].size);
  }
  const Json after = app().downloads.preview_download(plan_request);
  EXPECT_EQ(after.at("listed"), true);
  EXPECT_EQ(after.at("running"), false);
  EXPECT_EQ(after.at("last_number"), 2);
  EXPECT_EQ(after.at("first_number"), 3);
  EXPECT_EQ(after.at("items"), 10);
  EXPECT_EQ(after.at("archives"), 2);
  EXPECT_EQ(after.at("bytes"), bytes);
  EXPECT_EQ(after.at("library_items"), 24);
  EXPECT_EQ(after.at("in_folder"), 10) << "the record of the two archives";
  // The names the run will write: "{count}" is its highest number.
  EXPECT_EQ(after.at("first_name"), "Trip_3_of_4_Brindlo.zip");
  EXPECT_EQ(after.at("last_name"), "Trip_4_of_4_Brindlo.zip");

  // Without the record the archives are read for what they hold; the preview
  // writes nothing.
  std::filesystem::remove(archive_record_file(folder));
  const Json unrecorded = app().downloads.preview_download(plan_request);
  EXPECT_EQ(unrecorded.at("in_folder"), 10);
  EXPECT_EQ(unrecorded.at("items"), 10);
  EXPECT_EQ(unrecorded.at("first_number"), 3);
  EXPECT_FALSE(std::filesystem::exists(archive_record_file(folder)));

  // Another base name starts at 1 again; a request the run refuses gives no plan.
  EXPECT_EQ(app().downloads.preview_download(request(folder, "Other", 5, 2)).at("first_number"), 1);
  Json broken = plan_request;
  // The folder still holds its list here, so only the text in place of a number makes "listed"
  // false.
  broken["per_page"] = "five";
  EXPECT_EQ(app().downloads.preview_download(broken).at("listed"), false);
}

TEST_F(RunPreview, ADateFilterGivesItsItemsAndTheirSpan) {
  set_today(at(std::chrono::sys_days{std::chrono::year{2026} / 3 / 10}));
  // Items 0, 1 and 3 fall inside the range; item 2 has no time and item 4 is one day too early.
  // Item 1 is already 1 March in UTC, but the expected "earliest" is 2026-02-28, the date as
  // written.
  write_cache(folder, {{0, "2026-03-02T09:00:00Z"},
                       {1, "2026-02-28T23:30:00-05:00"},
                       {2, ""},
                       {3, "2026-01-15T12:00:00Z"},
                       {4, "2025-12-31T10:00:00Z"}});
  Json filtered = request(folder, "", 2, 1);
  filtered["date_filter"] = Json{{"type", "custom"}, {"range", "2026-01-01 to 2026-03-05"}};
  const Json plan = app().downloads.preview_download(filtered);
  // One archive of 2 holds items 0 and 1 of the 3 in range, so the span below leaves out item 3
  // from January.
  EXPECT_EQ(plan.at("items"), 2) << "a date filter is held to max_zips too";
  EXPECT_EQ(plan.at("archives"), 1);
  EXPECT_EQ(plan.at("range_items"), 3);
  EXPECT_EQ(plan.at("range_in_folder"), 0);
  EXPECT_EQ(plan.at("earliest"), "2026-02-28");
  EXPECT_EQ(plan.at("latest"), "2026-03-02");
}

TEST_F(RunPreview, DuringARunItIsThatRunsPlan) {
  options.library.items = 12;
  options.library.min_size = 1024;
  options.library.max_size = 4096;
  DownloadRun& downloads = app().downloads;
  Json during;
  app().window->on_script = [&](const std::string& script) {
    // This request would plan 3 items (3 × 1) while the run plans 12 (4 × 3), so the numbers show
    // whose plan came back.
    if (script == "dropBone(1)") during = downloads.preview_download(request(folder, "", 3, 1));
  };
  app().run(request(folder, "", 4, 3));
  ASSERT_EQ(app().attempt(), "All 3 zips downloaded successfully!");
  EXPECT_EQ(during.at("running"), true);
  EXPECT_EQ(during.at("items"), 12) << "the running run's plan, not the one asked about";
  EXPECT_EQ(during.at("archives"), 3);
  EXPECT_EQ(during.at("first_number"), 1);
  EXPECT_EQ(downloads.preview_download(request(folder, "", 4, 3)).at("running"), false);
}

}  // namespace
}  // namespace brindlo::testing
