// The version check: the feed, the information the page gets, and the
// weekly rhythm kept in last_update_check.json.
#include <cstdlib>
#include <ctime>

#include "core/json.h"
#include "tests/update/update_fixture.h"

namespace brindlo::testing {
namespace {

using devcloud::Endpoint;
using std::chrono::system_clock;

TEST(VersionCompare, DottedWholeNumbersPaddedWithZeros) {
  struct Case {
    const char* current;
    const char* latest;
    bool newer;
  };
  const Case cases[] = {
      {"1.2", "1.2.0", false},    {"1.2", "1.10", true},
      {"1.2", "1.3-beta", false}, {"1.2.0", "1.2.0.1", true},
      {"2.0", "1.99", false},     {"1.02", "1.2", false},
      {"1.9", "1.10", true},      {"1.0", "1.99999999999999999999999", true},  // past any machine integer
      {"1.0", "", false},         {"1.0", "1..2", false},
      {"x", "2.0", false},        {"1.0", " 2.0", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Updater::_compare_versions(c.current, c.latest), c.newer) << c.current << " vs " << c.latest;
  }
}

// Takes the JSON argument out of a recorded call. The shape is checked with EXPECT_TRUE because an
// ASSERT cannot return from a function that gives back a value, so a script of another shape still
// goes on to the parse.
Json check_answer(const std::string& script) {
  const std::string prefix = "onUpdateCheckComplete(";
  EXPECT_TRUE(script.starts_with(prefix) && script.ends_with(")")) << script;
  // The prefix has 22 characters and the last 1 is the closing parenthesis:
  // onUpdateCheckComplete({}) has 25, so 25 - 22 - 1 = 2 characters, {}, are parsed.
  return Json::parse(script.substr(prefix.size(), script.size() - prefix.size() - 1));
}

// Runs one check and waits for its answer. wait_for gives the first answer the recorder ever got,
// so use this on a rig that has had no check yet. With force false the check must be due, or no
// answer comes and the wait runs to its limit.
Json run_check(UpdateRig& rig, bool force = true) {
  rig.updater->check_for_updates(force);
  const auto script = rig.recorder.wait_for("onUpdateCheckComplete(");
  if (!script) {
    ADD_FAILURE() << "no answer";
    return nullptr;
  }
  return check_answer(*script);
}

// A feed has to say no more than latest_version: absent texts become empty, the size 0 and
// update_required false. When nothing is newer the answer is available:false alone, without the
// other members. A latest_version that is the number 3 is treated the same way and is not reported
// as an error.
TEST(UpdateCheck, NewerFeedGivesEveryMemberInOrderWithDefaultsForAbsentOnes) {
  struct Case {
    const char* feed;
    const char* info;
  };
  const Case cases[] = {
      {R"({"latest_version": "2.0", "download_url": "u", "release_notes": "n", "download_size_mb": 12.5,
           "update_required": true})",
       R"({"available":true,"current_version":"1.2","latest_version":"2.0","download_url":"u",)"
       R"("release_notes":"n","download_size_mb":12.5,"update_required":true})"},
      {R"({"update_required": true, "latest_version": "2.0"})",
       R"({"available":true,"current_version":"1.2","latest_version":"2.0","download_url":"",)"
       R"("release_notes":"","download_size_mb":0,"update_required":true})"},
      {R"({"latest_version": "1.3", "download_url": "u"})",
       R"({"available":true,"current_version":"1.2","latest_version":"1.3","download_url":"u",)"
       R"("release_notes":"","download_size_mb":0,"update_required":false})"},
      {R"({"latest_version": "1.3", "release_notes": "n", "download_size_mb": 3})",
       R"({"available":true,"current_version":"1.2","latest_version":"1.3","download_url":"",)"
       R"("release_notes":"n","download_size_mb":3,"update_required":false})"},
      // Without latest_version the feed says 0.0.0: nothing newer.
      {R"({"download_url": "u", "release_notes": "n", "download_size_mb": 3, "update_required": true})",
       R"({"available":false})"},
      {R"({"latest_version": "1.2.0"})", R"({"available":false})"},
      {R"({"latest_version": 3})", R"({"available":false})"},
  };
  for (const auto& c : cases) {
    // Each case needs a fresh rig, since run_check would otherwise find the answer of the case
    // before.
    UpdateRig rig;
    rig.server.updates().set_feed(c.feed);
    EXPECT_EQ(run_check(rig).dump(), Json::parse(c.info).dump()) << c.feed;
  }
}

TEST(UpdateCheck, FailedChecksGiveTheErrorAndLeaveTheCheckDue) {
  struct Case {
    const char* what;
    int status;
    const char* feed;
  };
  const Case cases[] = {
      {"status 500", 500, R"({"latest_version": "2.0"})"},
      {"not JSON", 0, "<html>maintenance</html>"},
      {"not an object", 0, R"(["2.0"])"},
  };
  for (const auto& c : cases) {
    UpdateRig rig;
    rig.server.updates().set_feed(c.feed);
    // Status 0 stands for no fault: the server then delivers the feed text as it is, and the
    // failure comes from reading it.
    if (c.status != 0) rig.server.add_fault(devcloud::Fault::status_on(Endpoint::update_feed, c.status));
    // No check file exists yet, so the check is due even without force.
    EXPECT_EQ(run_check(rig, false).dump(), R"({"available":false,"error":true})") << c.what;
    EXPECT_FALSE(std::filesystem::exists(rig.data / "last_update_check.json")) << c.what;
    // The next check without force asks the feed again.
    rig.updater->check_for_updates(false);
    // Counts the answers instead of using wait_for, which would return at once with the first one.
    EXPECT_TRUE(eventually([&] { return rig.recorder.scripts().size() == 2; })) << c.what;
    EXPECT_EQ(rig.server.request_count(Endpoint::update_feed), 2u) << c.what;
  }
}

TEST(UpdateCheck, SuccessWritesTheLocalTimeMicrosecondsOnlyWhenNotZero) {
  // TZ belongs to the whole process and stays set after this test, so a test that depends on local
  // time sets its own zone first. tzset makes the C library take up the change.
  setenv("TZ", "Asia/Tokyo", 1);
  tzset();
  struct Case {
    std::chrono::microseconds since_epoch;
    const char* text;
  };
  // 2026-03-01T00:00:00Z is 09:00 in Tokyo.
  const Case cases[] = {
      {std::chrono::seconds(1772323200), R"({"last_check": "2026-03-01T09:00:00"})"},
      {std::chrono::seconds(1772323200) + std::chrono::microseconds(42),
       R"({"last_check": "2026-03-01T09:00:00.000042"})"},
  };
  for (const auto& c : cases) {
    UpdateRig rig;
    rig.now = system_clock::time_point(c.since_epoch);
    // 1.0 is older than the rig's 1.2. Finding nothing newer is still a successful check, so the
    // time is written.
    rig.server.updates().set_feed(R"({"latest_version": "1.0"})");
    EXPECT_EQ(run_check(rig).dump(), R"({"available":false})");
    // The file is read straight after the answer arrives, so the updater has to write it before it
    // tells the page.
    EXPECT_EQ(read_text(rig.data / "last_update_check.json"), c.text);
  }
}

// Seven days before the fixed now is 2026-02-22T00:00:00, and that very instant is already due;
// one microsecond later is not. A date alone is read as its midnight. A file that cannot be
// understood makes the check due, so a damaged one cannot hold checks back. 30 February has to be
// refused: carried over to 2 March it would lie after now.
TEST(UpdateCheck, DueAfterSevenWholeDaysOfLocalTime) {
  setenv("TZ", "UTC", 1);
  tzset();
  const auto now = system_clock::time_point(std::chrono::seconds(1772323200));  // 2026-03-01T00:00:00
  struct Case {
    const char* what;
    std::optional<std::string> file;  // nothing: no file
    bool due;
  };
  const Case cases[] = {
      {"no file", std::nullopt, true},
      {"six days and 23 hours", R"({"last_check": "2026-02-22T01:00:00"})", false},
      {"a microsecond short of seven days", R"({"last_check": "2026-02-22T00:00:00.000001"})", false},
      {"seven days", R"({"last_check": "2026-02-22T00:00:00"})", true},
      {"a date alone", R"({"last_check": "2026-02-22"})", true},
      {"yesterday", R"({"last_check": "2026-02-28T00:00:00"})", false},
      {"no last_check", R"({})", true},
      {"empty file", "", true},
      {"not a time", R"({"last_check": "last week"})", true},
      {"not a text", R"({"last_check": 7})", true},
      {"no such day", R"({"last_check": "2026-02-30T00:00:00"})", true},
  };
  for (const auto& c : cases) {
    UpdateRig rig;
    rig.now = now;
    rig.server.updates().set_feed(R"({"latest_version": "1.0"})");
    // An empty text writes a file of no bytes, which is a different case from having no file.
    if (c.file) write_text(rig.data / "last_update_check.json", *c.file);
    rig.updater->check_for_updates(false);
    // Not due: no worker was started, so nothing can come later.
    if (c.due) {
      EXPECT_TRUE(rig.recorder.wait_for("onUpdateCheckComplete(")) << c.what;
    }
    EXPECT_EQ(rig.server.request_count(Endpoint::update_feed), c.due ? 1u : 0u) << c.what;
    EXPECT_EQ(rig.recorder.scripts().size(), c.due ? 1u : 0u) << c.what;
  }
}

TEST(UpdateCheck, ForceChecksEvenWhenNotDue) {
  UpdateRig rig;
  rig.server.updates().set_feed(R"({"latest_version": "1.0"})");
  // The last check is put at the rig's present moment, so no time has passed and only force can
  // cause the request.
  write_text(rig.data / "last_update_check.json", "{\"last_check\": \"" + format_check_time(rig.now) + "\"}");
  EXPECT_EQ(run_check(rig, true).dump(), R"({"available":false})");
  EXPECT_EQ(rig.server.request_count(Endpoint::update_feed), 1u);
}

TEST(UpdateCheck, NoFeedConfiguredDoesNothing) {
  UpdateRig rig;
  UpdateEnvironment environment{rig.http, rig.recorder.page, *rig.launcher, {}, {}, rig.data, rig.temp};
  {
    // The inner block destroys this updater before the expectations run, so no work of its own can
    // add a script or a file after they have looked.
    Updater quiet(UpdateSettings{"", "1.2", ""}, environment);
    quiet.check_for_updates(true);
  }
  EXPECT_TRUE(rig.recorder.scripts().empty());
  EXPECT_FALSE(std::filesystem::exists(rig.data / "last_update_check.json"));
}

}  // namespace
}  // namespace brindlo::testing
