/*
 * Checks how the media listing is paged, cached and reused by running downloads against the
 * simulated cloud. The tests compare the searches the cloud received with the ids in the folder's
 * cache file, then with the archives or status texts that follow. Runs within a test share one
 * folder and one search log, so later counts include earlier searches and the order of runs
 * matters.
 */
#include <gtest/gtest.h>

#include "tests/library/run_fixture.h"

namespace brindlo::testing {
namespace {

using devcloud::Endpoint;
using devcloud::Fault;

class CatalogueListing : public RunTest {
 protected:
  CatalogueListing() {
    options.library.items = 250;
    options.library.min_size = 1024;
    options.library.max_size = 4096;
  }
  Json cache() const { return read_json_file(folder / "gopro_media_cache.json"); }
  std::vector<std::string> cached_ids() const {
    std::vector<std::string> ids;
    // The local copy keeps the parsed JSON alive through the loop; at() on the temporary itself
    // would leave a dangling reference.
    const Json cached = cache();
    for (const auto& item : cached.at("media")) ids.push_back(item.at("id").get<std::string>());
    return ids;
  }
  std::vector<std::string> library_ids(std::size_t count) {
    std::vector<std::string> ids;
    for (std::size_t i = 0; i < count; ++i) ids.push_back(cloud().library().items().at(i).id);
    return ids;
  }
};

TEST_F(CatalogueListing, PagesOfAHundredUntilAnEmptyOneAreCachedAndReusedUntilRefreshed) {
  app().run(request(folder, "", 2, 1));
  // Page size, then page number: 250 items fill pages of 100, 100 and 50, and only the empty
  // fourth page ends the listing.
  const std::vector<std::string> listing{"1/1", "100/1", "100/2", "100/3", "100/4"};
  EXPECT_EQ(searches(), listing);
  EXPECT_EQ(cache().at("total_items"), 250);
  EXPECT_EQ(cached_ids(), library_ids(250));
  EXPECT_EQ(app().attempt(), "All 1 zips downloaded successfully!");

  app().run(request(folder, "", 2, 1));
  EXPECT_EQ(searches(), listing) << "no search while the cache is there";
  // The first run took items 0 and 1, so this one goes on with 2 and 3.
  EXPECT_EQ(read_zip(folder / "2_of_2_Brindlo.zip").names, filenames(2, 4));

  // Refresh lists the library at once, so the next run's preview can show
  // before Start; the run after it lists nothing.
  app().downloads.refresh_media_list(folder.string());
  EXPECT_EQ(app().found(), "Media list cached locally.");
  EXPECT_EQ(searches().size(), 2 * listing.size());
  EXPECT_EQ(cached_ids(), library_ids(250));
  EXPECT_TRUE(std::filesystem::exists(folder / "2_of_2_Brindlo.zip")) << "only the cache is made afresh";
  EXPECT_FALSE(app().downloads.running());

  app().run(request(folder, "", 2, 1));
  EXPECT_EQ(searches().size(), 2 * listing.size());
  EXPECT_EQ(cached_ids(), library_ids(250));
  EXPECT_EQ(read_zip(folder / "3_of_3_Brindlo.zip").names, filenames(4, 6));
}

TEST_F(CatalogueListing, AFailingPageEndsTheListingAndWhatCameBeforeIsCachedAndUsed) {
  cloud().add_fault(Fault::status_on_page(3, 500));
  // No retries: the runs stop before any archive, the listing is what counts.
  app().run(request(folder, "", 150, 2, 0));
  EXPECT_EQ(searches(), (std::vector<std::string>{"1/1", "100/1", "100/2", "100/3"}));
  // The total stays at 250 though only two pages, 200 items, were listed.
  EXPECT_EQ(cache().at("total_items"), 250);
  EXPECT_EQ(cached_ids(), library_ids(200));
  // 200 files at 150 per zip make two zips, of 150 and 50.
  EXPECT_EQ(app().found(), "Found 200 new files. Will download 2 zips.");

  cloud().clear_faults();
  app().run(request(folder, "", 150, 2, 0));
  // Still the first run's four searches: the short cache is reused even though page 3 would now
  // succeed.
  EXPECT_EQ(searches().size(), 4u);
  EXPECT_EQ(app().found(), "Found 200 new files. Will download 2 zips.");
  EXPECT_EQ(app().attempt(), "Download failed for zip 1. Stopping.");
  EXPECT_EQ(zip_requests(), 0u);
}

}  // namespace
}  // namespace brindlo::testing
