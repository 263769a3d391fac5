// What the updater writes to the debug log.
#include <memory>

#include "core/log.h"
#include "tests/update/update_fixture.h"

namespace brindlo::testing {
namespace {

// The log opens once per process, so it is started before any test runs.
class UpdateLogEnvironment : public ::testing::Environment {
 public:
  // googletest calls this once before the first test, so lines from other tests in the same
  // program end up in this file too.
  void SetUp() override {
    dir_ = std::make_unique<TempDir>("brindlo-update-log-");
    file_ = *dir_ / "brindlo.log";
    log::start(file_);
  }
  void TearDown() override { dir_.reset(); }
  static const std::filesystem::path& file() { return file_; }

 private:
  std::unique_ptr<TempDir> dir_;
  // Static, so that a test can find the log without a pointer to the environment object.
  static inline std::filesystem::path file_;
};

// Runs while the program's globals are set up, which is before the tests start. googletest takes
// ownership of the object and deletes it.
[[maybe_unused]] ::testing::Environment* const kUpdateLog =
    ::testing::AddGlobalTestEnvironment(new UpdateLogEnvironment);

TEST(UpdateLog, EachOutcomeHasItsLine) {
  if (!log::enabled) GTEST_SKIP() << "built without the debug log";
  UpdateRig rig;
  {
    UpdateEnvironment environment{rig.http, rig.recorder.page, *rig.launcher, {}, {}, rig.data, rig.temp};
    Updater quiet(UpdateSettings{"", "1.2", ""}, environment);
    quiet.check_for_updates(true);
  }
  // Only the first check meets the fault; the later ones get the feed as it is set then.
  rig.server.add_fault(devcloud::Fault::status_on(devcloud::Endpoint::update_feed, 500).times(1));
  rig.updater->check_for_updates(false);
  ASSERT_TRUE(rig.recorder.wait_for("onUpdateCheckComplete("));
  // A check this recent is skipped and adds no script, so the next answer is the second one.
  write_text(rig.data / "last_update_check.json", "{\"last_check\": \"" + format_check_time(rig.now) + "\"}");
  rig.updater->check_for_updates(false);
  // This text is no time, so one check gives two lines: the file cannot be read, and, since it
  // then counts as due, the feed cannot be parsed.
  write_text(rig.data / "last_update_check.json", "{\"last_check\": \"soon\"}");
  rig.server.updates().set_feed("not json");
  rig.updater->check_for_updates(false);
  EXPECT_TRUE(eventually([&] { return rig.recorder.scripts().size() == 2; }));
  // The file is offered but never put on the server, so the download fails after it has been
  // accepted.
  rig.offer({{"latest_version", "2.0.0"}, {"download_url", rig.url("/update/files/missing.run")}});
  EXPECT_FALSE(rig.download(rig.url("/update/files/missing.run")));
  rig.publish("Brindlo-2.0.run", "#!/bin/sh\n", "signature");
  const auto path = rig.download(rig.url("/update/files/Brindlo-2.0.run"));
  ASSERT_TRUE(path);
  // The new updater has no key and no record of the download. The check logs the missing key, and
  // the install logs its launch line first and then the refusal.
  rig.make_updater("");
  rig.updater->check_for_updates(true);
  rig.updater->install_update(*path);

  const std::string text = read_text(UpdateLogEnvironment::file());
  const std::vector<std::string> lines = {
      "INFO - No VERSION_CHECK_URL configured\n",
      " - Update check failed with status 500\n",
      "INFO - Skipping update check - checked recently\n",
      "ERROR - Error reading update check file: ",
      "ERROR - Error checking for updates: ",
      "ERROR - Update download failed: ",
      "INFO - Launching installer: " + *path + "\n",
      "INFO - No UPDATE_PUBLIC_KEY configured\n",
      "ERROR - Failed to launch installer: not an installer this program downloaded\n",
  };
  // Looks for each line anywhere in the log, so their order is not tested.
  for (const auto& line : lines) {
    EXPECT_NE(text.find(line), std::string::npos) << line << "\nin:\n" << text;
  }
}

}  // namespace
}  // namespace brindlo::testing
