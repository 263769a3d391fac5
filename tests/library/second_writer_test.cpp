// Two programs with data folders of their own may download into one folder.
// Each one's start tidies the folder: it must leave alone the unfinished
// archive the other is writing.
#include <gtest/gtest.h>

#include <future>
#include <memory>

#include "tests/library/run_fixture.h"

namespace brindlo::testing {
namespace {

namespace fs = std::filesystem;
using devcloud::Endpoint;
using devcloud::Fault;

class SecondWriter : public RunTest {};

TEST_F(SecondWriter, AStartLeavesTheArchiveAnotherRunIsWritingAndTidiesTheRest) {
  app();
  // The first run is held in the middle of its transfer, its archive half
  // written, until the second run has come and gone.
  cloud().add_fault(Fault::slow(Endpoint::media_zip, 200'000).times(1));
  const auto writing = std::make_shared<std::promise<void>>();
  const auto second_done = std::make_shared<std::promise<void>>();
  app().window->on_script = [writing, once = std::make_shared<std::once_flag>(),
                             resume = second_done->get_future().share()](const std::string& script) {
    if (script.rfind("updateProgressBar(", 0) != 0 || script.rfind("updateProgressBar(0, ", 0) == 0) return;
    std::call_once(*once, [&] {
      writing->set_value();
      resume.wait_for(10s);
    });
  };
  app().downloads.start_download(request(folder, "Other", 10, 1));
  ASSERT_EQ(writing->get_future().wait_for(10s), std::future_status::ready);
  const fs::path theirs = folder / "Other_1_of_1_Brindlo.part";
  ASSERT_TRUE(fs::exists(theirs));
  const fs::path stale = folder / "Old_2_of_4_Brindlo.part";
  write_text(stale, "left by a crash");

  auto second = signed_out_app();
  second->sign_in(cloud().valid_cookie());
  second->run(request(folder, "Trip", 2, 1));
  EXPECT_EQ(second->attempt(), "All 1 zips downloaded successfully!");
  EXPECT_TRUE(fs::exists(theirs)) << "the other run's archive was removed under it";
  EXPECT_FALSE(fs::exists(stale)) << "a partial archive no one writes goes";

  second_done->set_value();
  app().wait_for_end();
  EXPECT_EQ(app().attempt(), "All 1 zips downloaded successfully!");
  EXPECT_TRUE(fs::exists(folder / "Other_1_of_1_Brindlo.zip"));
  EXPECT_FALSE(fs::exists(theirs));
}

}  // namespace
}  // namespace brindlo::testing
