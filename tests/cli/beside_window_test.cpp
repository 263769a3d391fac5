/*
 * Runs the window's back end in this process and the command line as a child process, both
 * downloading into one folder, and checks that only one of them can work there at a time. Slowed
 * zip downloads keep the first run busy, and its growing .part file shows that it has begun before
 * the second one starts. The folder has to be free again after an interrupt, a cancel and a kill.
 */
#include <gtest/gtest.h>

#include "shell/api.h"
#include "tests/cli/cli_fixture.h"
#include "tests/support/bridge_harness.h"
#include "tests/support/fakes.h"

namespace brindlo::testing {
namespace {

using devcloud::Endpoint;
using devcloud::Fault;

// The window's back end in this process, the command line in another, on one
// folder: whichever starts second hears that a run is in progress.
class BesideTheWindow : public CommandLineTest {
 protected:
  // The back end goes first, while the simulated service and the fakes it was given still exist.
  void TearDown() override {
    window_.reset();
    CommandLineTest::TearDown();
  }

  // Built on the first call, with the cookie already taken from the clipboard, so a test decides
  // when the window appears and can start a download at once.
  Api& window() {
    if (!window_) {
      Config config = test_config();
      config.gopro_api_url = cloud().base_url();
      Tuning tuning;
      tuning.timing.gopro_retry_wait = 20ms;
      window_ = std::make_unique<Api>(config, Paths{temp / "base", temp / "window-data"},
                                      Services{toolkit, desktop, os.credentials, os.protector, os.launcher}, tuning);
      window_->attach_main_window(page);
      toolkit.clipboard = cloud().valid_cookie();
      window_->get_clipboard_cookie();
    }
    return *window_;
  }

  // Four files per zip and two zips, as in the command line's arguments, so both sides name their
  // first file 1_of_2_Brindlo.part.
  Json request() const {
    return Json{
        {"download_path", folder.string()}, {"base_name", ""}, {"per_page", 4}, {"max_zips", 2}, {"retries", 1}};
  }

  bool arriving(const std::string& name) {
    return eventually([&] {
      std::error_code error;
      // Both conditions are needed: on an error file_size() returns the largest value of its type,
      // which is also greater than 0.
      return std::filesystem::file_size(folder / name, error) > 0 && !error;
    });
  }

  bool told_in_progress() {
    for (const auto& script : page->scripts()) {
      if (script.starts_with("showErrorOverlay(\"A Run Is in Progress\"")) return true;
    }
    return false;
  }

  FakeToolkit toolkit;
  FakeDesktop desktop;
  FakeOs os;
  std::shared_ptr<FakeWindow> page = std::make_shared<FakeWindow>();

 private:
  std::unique_ptr<Api> window_;
};

TEST_F(BesideTheWindow, TheSecondToStartSaysARunIsInProgress) {
  cloud().add_fault(Fault::slow(Endpoint::media_zip, 8 * 1024));
  window();

  const pid_t command =
      start({"backup", "--cookie-stdin", "--folder", folder.string(), "--per-zip", "4", "--zips", "2"},
            cloud().valid_cookie());
  ASSERT_TRUE(arriving("1_of_2_Brindlo.part")) << "the command line's run never began";
  window().start_download(request());
  EXPECT_TRUE(told_in_progress());
  EXPECT_FALSE(window().download_running());
  // The command handles the interrupt and ends with 130, that is 128 plus the signal's number 2.
  // Waiting for its end makes sure the folder is free before the window tries again.
  kill(command, SIGINT);
  const auto ended = finish(command);
  EXPECT_EQ(ended.code, 130) << ended.err;

  window().start_download(request());
  ASSERT_TRUE(arriving("1_of_2_Brindlo.part")) << "the window's run never began";
  const auto second = backup({"--per-zip", "4"});
  // Code 3 is how the command line reports a folder that is in use; the message names the folder.
  EXPECT_EQ(second.code, 3) << second.err;
  EXPECT_NE(second.err.find("A run is in progress in " + folder.string()), std::string::npos) << second.err;
  window().cancel_download();
  // Cancelling only asks the run to stop, and the folder stays taken until the run has really
  // ended.
  ASSERT_TRUE(window().wait_for_download_end(10s));

  // Once the window's run has ended, the folder is free again.
  cloud().clear_faults();
  const auto third = backup({"--per-zip", "4", "--zips", "1"});
  EXPECT_EQ(third.code, 0) << third.err;
}

TEST_F(BesideTheWindow, ARunThatCrashedHoldsNothing) {
  cloud().add_fault(Fault::slow(Endpoint::media_zip, 8 * 1024));
  const pid_t command =
      start({"backup", "--cookie-stdin", "--folder", folder.string(), "--per-zip", "4", "--zips", "2"},
            cloud().valid_cookie());
  ASSERT_TRUE(arriving("1_of_2_Brindlo.part"));
  // SIGKILL cannot be caught, so the command gets no chance to tidy up: its claim on the folder
  // has to end with the process itself.
  kill(command, SIGKILL);
  EXPECT_EQ(finish(command).code, 128 + SIGKILL);

  cloud().clear_faults();
  window().start_download(request());
  ASSERT_TRUE(window().wait_for_download_end(20s));
  EXPECT_FALSE(told_in_progress());
  EXPECT_EQ(window().get_latest_updates()["status"]["ATTEMPT_STATUS"], "All 2 zips downloaded successfully!");
  const auto names = names_in(folder);
  // The killed run's partial file must not be left over either once the window's run has finished.
  EXPECT_EQ(std::count_if(names.begin(), names.end(), [](const std::string& name) { return name.ends_with(".part"); }),
            0);
}

}  // namespace
}  // namespace brindlo::testing
