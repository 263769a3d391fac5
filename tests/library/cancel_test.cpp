#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "tests/library/run_fixture.h"

namespace brindlo::testing {
namespace {

using devcloud::Endpoint;
using devcloud::Fault;

class CatalogueCancel : public RunTest {};

TEST_F(CatalogueCancel, WhileListingNothingIsFoundAndNothingCached) {
  options.library.items = 250;
  options.library.min_size = 1024;
  options.library.max_size = 4096;
  app();
  // Every page takes a while, so the cancel lands while one is on its way.
  cloud().add_fault(Fault::stall(Endpoint::media_search, 0, 600ms));
  app().downloads.start_download(request(folder, "", 2, 1));
  ASSERT_TRUE(eventually([&] { return app().found().rfind("Scanning for files", 0) == 0; }));
  app().downloads.cancel_download();
  app().wait_for_end();

  EXPECT_EQ(app().found(), kNoMedia);
  EXPECT_EQ(app().attempt(), "Download canceled by user.") << "a cancel, not an empty library";
  EXPECT_EQ(searches(), (std::vector<std::string>{"1/1", "100/1"})) << "no page after the cancel";
  EXPECT_TRUE(folder_contents(folder).empty()) << "no cache of a cut-short listing";
  EXPECT_EQ(zip_requests(), 0u);
}

// The page's cancel can come the moment the start is claimed, before the run
// has even begun: it is this run's, and a later start is not cancelled by it.
TEST_F(CatalogueCancel, RightAfterTheClaimTheRunEndsCancelled) {
  DownloadRun& downloads = app().downloads;
  app().before_thread = [&downloads] { downloads.cancel_download(); };
  app().run(request(folder, "", 3, 3));
  EXPECT_EQ(app().found(), kNoMedia);
  EXPECT_EQ(app().attempt(), "Download canceled by user.");
  EXPECT_EQ(zip_requests(), 0u);

  app().before_thread = {};
  app().run(request(folder, "", 3, 1));
  EXPECT_EQ(app().attempt(), "All 1 zips downloaded successfully!");
}

TEST_F(CatalogueCancel, BetweenArchivesTheRunStopsAndTheNextRunCarriesOn) {
  DownloadRun& downloads = app().downloads;
  app().window->on_script = [&downloads](const std::string& script) {
    if (script == "dropBone(1)") downloads.cancel_download();
  };
  app().run(request(folder, "", 3, 3));
  EXPECT_EQ(app().attempt(), "Download canceled by user.");
  EXPECT_EQ(zip_requests(), 1u);
  auto files = folder_contents(folder);
  EXPECT_EQ(files.size(), 3u);
  EXPECT_TRUE(files.count("1_of_3_Brindlo.zip"));
  EXPECT_TRUE(files.count("brindlo_archives.json"));
  EXPECT_EQ(app().bones(), std::vector<std::string>{"dropBone(1)"});

  // A new run starts uncancelled.
  app().window->on_script = {};
  app().run(request(folder, "", 3, 3));
  EXPECT_EQ(app().found(), "Found 9 new files. Will download 3 zips.");
  EXPECT_EQ(app().attempt(), "All 3 zips downloaded successfully!");
  // Named for the highest number this run writes.
  EXPECT_EQ(read_zip(folder / "2_of_4_Brindlo.zip").names, filenames(3, 6));
  EXPECT_EQ(read_zip(folder / "4_of_4_Brindlo.zip").names, filenames(9, 12));
}

// A refresh lists at once and holds the run's place while it lists: a start
// meanwhile makes no run, and a cancel ends the listing with nothing cached.
TEST_F(CatalogueCancel, ARefreshHoldsOffRunsAndStopsOnCancel) {
  options.library.items = 250;
  app();
  cloud().add_fault(Fault::stall(Endpoint::media_search, 0, 600ms));
  auto refresh = std::async(std::launch::async, [&] { app().downloads.refresh_media_list(folder.string()); });
  ASSERT_TRUE(eventually([&] { return app().found().rfind("Scanning for files", 0) == 0; }));
  EXPECT_TRUE(app().downloads.running());
  app().downloads.start_download(request(folder, "", 2, 1));
  app().downloads.cancel_download();
  ASSERT_EQ(refresh.wait_for(10s), std::future_status::ready) << "the refresh did not stop";

  EXPECT_FALSE(app().downloads.running());
  EXPECT_EQ(app().found(), "...") << "nothing is said to be found";
  EXPECT_EQ(searches(), (std::vector<std::string>{"1/1", "100/1"})) << "no page after the cancel";
  EXPECT_TRUE(folder_contents(folder).empty()) << "no cache of a cut-short listing";
  EXPECT_EQ(zip_requests(), 0u) << "no run started during the refresh";
}

// A cancel mid-transfer discards the unfinished archive and says it was a
// cancel, not a failure.
TEST_F(CatalogueCancel, MidTransferTheArchiveIsDiscardedAndTheRunShownCancelled) {
  app();
  cloud().add_fault(Fault::slow(Endpoint::media_zip, 16 * 1024).after(1));
  app().downloads.start_download(request(folder, "", 2, 3, 3));
  const auto partial = folder / "2_of_3_Brindlo.part";
  ASSERT_TRUE(eventually([&] {
    std::error_code error;
    return std::filesystem::file_size(partial, error) > 0 && !error;
  })) << "the second archive never started to arrive";
  app().downloads.cancel_download();
  app().wait_for_end();

  EXPECT_EQ(app().attempt(), "Download canceled by user.");
  EXPECT_EQ(app().zip_name(), "2_of_3_Brindlo.zip");
  EXPECT_EQ(zip_requests(), 2u) << "no retry after a cancel";
  auto files = folder_contents(folder);
  files.erase("gopro_media_cache.json");
  files.erase("brindlo_archives.json");
  ASSERT_EQ(files.size(), 1u) << "neither a partial nor a final file of the second archive";
  EXPECT_TRUE(files.count("1_of_3_Brindlo.zip"));
  EXPECT_TRUE(read_zip(folder / "1_of_3_Brindlo.zip").complete);
  EXPECT_EQ(app().bones(), std::vector<std::string>{"dropBone(1)"});
}

}  // namespace
}  // namespace brindlo::testing
