#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <future>
#include <system_error>

#include "tests/library/run_fixture.h"

namespace brindlo::testing {
namespace {

using devcloud::Endpoint;
using devcloud::Fault;

constexpr const char* kUnusableBase = "This base name cannot be used in a file name.";
constexpr const char* kBaseTooLong = "The base name is too long.";
constexpr const char* kFolderOverlay =
    R"(showErrorOverlay("Download Folder Not Selected", "Please choose a folder to download your media to.", )"
    R"({"key":"service.noFolderTitle","params":{}}, {"key":"service.noFolderText","params":{}}))";
constexpr const char* kAuthDialog = "showAuthRequiredDialog()";
constexpr const char* kCacheName = "gopro_media_cache.json";

class CatalogueInput : public RunTest {};

TEST_F(CatalogueInput, BadRequestsEndWithTheirOutcomeAndLeaveTheFolderAsItWas) {
  struct Case {
    const char* what;
    std::function<void(Json&)> change;
    std::string found;
    std::string attempt = kIdle;
    bool lists = false;      // whether the run gets as far as the media list
    std::string cache = {};  // a cache already in the folder
  };
  const auto set = [](const char* key, Json value) { return [key, value](Json& r) { r[key] = value; }; };
  const auto drop = [](const char* key) { return [key](Json& r) { r.erase(key); }; };
  const auto filter = [](const char* range) {
    return [range](Json& r) { r["date_filter"] = Json{{"type", "custom"}, {"range", range}}; };
  };
  const auto both = [](std::function<void(Json&)> a, std::function<void(Json&)> b) {
    return [a, b](Json& r) {
      a(r);
      b(r);
    };
  };
  const std::vector<Case> cases = {
      {"no per_page", drop("per_page"), kCritical},
      {"no max_zips", drop("max_zips"), kCritical},
      {"no retries", drop("retries"), kCritical},
      {"per_page of letters", set("per_page", "abc"), kCritical},
      {"fractional max_zips in text", set("max_zips", "2.5"), kCritical},
      {"negative per_page", set("per_page", -1), kCritical},
      {"negative max_zips in text", set("max_zips", "-2"), kCritical},
      {"retries of true", set("retries", true), kCritical},
      {"base \"..\"", set("base_name", ".."), kUnusableBase},
      {"base \".\" with a slash", set("base_name", "./."), kUnusableBase},
      {"base with a tab", set("base_name", "Trip\tDay"), kUnusableBase},
      {"base with a NUL", set("base_name", std::string("Trip\0Day", 8)), kUnusableBase},
      {"base with DEL", set("base_name", "Trip\x7f"), kUnusableBase},
      {"base one byte too long", set("base_name", std::string(201, 'x')), kBaseTooLong},
      {"base far too long", set("base_name", std::string(300, 'x')), kBaseTooLong},
      {"broken cache", {}, kCritical, kIdle, false, "{broken"},
      {"empty cache", {}, kCritical, kIdle, false, " "},
      {"cache without total_items", {}, kCritical, kIdle, false, R"({"media": []})"},
      {"cache without media", {}, kCritical, kIdle, false, R"({"total_items": 2})"},
      {"cache with media not a list", {}, kCritical, kIdle, false, R"({"total_items": 1, "media": {"id": "a"}})"},
      {"cache item without id",
       {},
       kCritical,
       kIdle,
       false,
       R"({"total_items": 3, "media": [{"id": "a"}, {"id": "b"}, {"file_size": 9}]})"},
      {"no retries left", set("retries", 0), "Found 4 new files. Will download 2 zips.",
       "Download failed for zip 1. Stopping.", true},
      // Whole numbers read as everywhere else: a fraction is cut, spaces around text are fine.
      {"fractional per_page", both(set("per_page", 2.5), set("retries", 0)), "Found 4 new files. Will download 2 zips.",
       "Download failed for zip 1. Stopping.", true},
      {"per_page with a space", both(set("per_page", " 2"), set("retries", 0)),
       "Found 4 new files. Will download 2 zips.", "Download failed for zip 1. Stopping.", true},
      {"per_page 0", set("per_page", 0), kNoMedia, kIdle, true},
      // The number of zips applies under a date filter too: no zips of nothing.
      {"per_page 0 with a date filter", both(set("per_page", 0), filter("2019-01-01 to 2024-12-31")), kNoMedia, kIdle,
       true},
      {"an invalid day is no filter", both(filter("2024-02-30"), set("retries", 0)),
       "Found 4 new files. Will download 2 zips.", "Download failed for zip 1. Stopping.", true},
      // As many archives as a whole number holds: every item, as the earlier
      // "archive" cannot be opened and so holds none of them.
      {"huge max_zips", both(set("max_zips", "9223372036854775807"), set("retries", 0)),
       "Found 30 new files. Will download 15 zips.", "Download failed for zip 1. Stopping.", true},
  };

  int round = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto target = make_folder("case" + std::to_string(++round));
    write_text(target / "keep.txt", "mine");
    write_text(target / "Trip_1_of_1_Brindlo.zip", "an earlier archive");
    if (!c.cache.empty()) write_text(target / kCacheName, c.cache);
    const auto before = folder_contents(target);
    Json r = request(target, "Trip", 2, 2, 1);
    if (c.change) c.change(r);
    const auto searched = searches().size();
    const auto zips = zip_requests();

    app().run(r);
    EXPECT_EQ(app().found(), c.found);
    EXPECT_EQ(app().attempt(), c.attempt);
    EXPECT_EQ(zip_requests(), zips);
    EXPECT_EQ(searches().size() > searched, c.lists);
    auto after = folder_contents(target);
    if (c.lists) {
      EXPECT_EQ(after.erase(kCacheName), 1u) << "the listing is cached";
    }
    EXPECT_EQ(after, before);
  }
}

TEST_F(CatalogueInput, AFolderThatIsNotThereIsACriticalErrorAndIsNotMade) {
  const auto missing = folder / "missing";
  app().run(request(missing, "Trip", 2, 2));
  EXPECT_EQ(app().found(), kCritical);
  EXPECT_EQ(zip_requests(), 0u);
  EXPECT_FALSE(std::filesystem::exists(missing));
}

// The limit is in bytes of the cleaned name, as the page's form counts it:
// 200 ASCII letters fit, and so do 66 three-byte characters but not 67.
TEST_F(CatalogueInput, TheLongestBaseThatFitsIsUsedWholeAndOneMoreByteIsRefusedBeforeAnything) {
  const std::string longest(199, 'x');
  const std::string name = longest + "_1_of_1_Brindlo.zip";
  app().run(request(folder, longest + " ", 1, 1));
  EXPECT_EQ(app().attempt(), "All 1 zips downloaded successfully!");
  EXPECT_EQ(app().zip_name(), longest + "__1_of_1_Brindlo.zip");
  EXPECT_TRUE(read_zip(folder / (longest + "__1_of_1_Brindlo.zip")).complete);

  const auto other = make_folder("other");
  const auto searched = searches().size();
  std::string wide;
  for (int i = 0; i < 67; ++i) wide += "\xe6\x97\xa5";  // 日
  for (const std::string& base : {longest + "xx", wide}) {
    app().run(request(other, base, 1, 1));
    EXPECT_EQ(app().found(), "The base name is too long.") << base.size();
    EXPECT_EQ(app().attempt(), kIdle);
  }
  app().run(request(other, "a\x01b", 1, 1));
  EXPECT_EQ(app().found(), "This base name cannot be used in a file name.");
  EXPECT_EQ(searches().size(), searched) << "refused before the listing";
  EXPECT_TRUE(folder_contents(other).empty());
  app().run(request(other, wide.substr(3), 1, 1));
  EXPECT_EQ(app().attempt(), "All 1 zips downloaded successfully!") << "66 of them fit";
}

class CatalogueStart : public RunTest {};

TEST_F(CatalogueStart, WithoutAFolderTheOverlayShowsWhetherSignedInOrNot) {
  const auto signed_out = signed_out_app();
  std::vector<Json> requests;
  for (const Json& path : {Json(), Json(""), Json(42)}) {
    Json r = request(folder, "Trip", 2, 2);
    if (path.is_null()) {
      r.erase("download_path");
    } else {
      r["download_path"] = path;
    }
    requests.push_back(r);
  }
  for (const auto& r : requests) signed_out->run(r);
  EXPECT_EQ(signed_out->scripts(), std::vector<std::string>(3, kFolderOverlay));
  EXPECT_EQ(signed_out->found(), kIdle);

  const auto shown = app().scripts().size();
  for (const auto& r : requests) app().run(r);
  const auto scripts = app().scripts();
  EXPECT_EQ(std::vector<std::string>(scripts.begin() + static_cast<std::ptrdiff_t>(shown), scripts.end()),
            std::vector<std::string>(3, kFolderOverlay));
  EXPECT_TRUE(searches().empty());
  EXPECT_TRUE(folder_contents(folder).empty());
}

TEST_F(CatalogueStart, SignedOutTheSignInDialogShowsAndNothingRuns) {
  const auto signed_out = signed_out_app();
  signed_out->run(request(folder, "Trip", 2, 2));
  EXPECT_EQ(signed_out->scripts(), std::vector<std::string>{kAuthDialog});
  EXPECT_EQ(signed_out->found(), kIdle);
  EXPECT_EQ(signed_out->attempt(), kIdle);

  // The page's path for a user it knows is signed out, even when a sign-in is held.
  const auto shown = app().scripts().size();
  app().downloads.start_download_unauthenticated(request(folder, "Trip", 2, 2));
  app().wait_for_end();
  EXPECT_EQ(app().scripts().size(), shown + 1);
  EXPECT_EQ(app().scripts().back(), kAuthDialog);
  EXPECT_EQ(app().found(), kIdle);
  EXPECT_TRUE(searches().empty());
  EXPECT_TRUE(folder_contents(folder).empty());
}

// The first start is held between its check for a running run and its claim
// of the start while a second start comes. With the check and the claim under
// one lock the second waits and then finds the run going; split, the second
// gets through its check too and both start a run.
TEST_F(CatalogueStart, StartsAtTheSameMomentMakeOneRun) {
  app();
  // Shared with threads that may outlive a failed assertion here.
  const auto first_held = std::make_shared<std::promise<void>>();
  const auto second_returned = std::make_shared<std::promise<void>>();
  const auto checks_passed = std::make_shared<std::atomic<int>>(0);
  app().between_check_and_claim = [first_held, checks_passed, second = second_returned->get_future().share()] {
    if (checks_passed->fetch_add(1) != 0) return;
    first_held->set_value();
    second.wait_for(1s);  // with one lock the second cannot return meanwhile
  };
  // The run that starts is held at its first progress call until both starts
  // have returned, so the second cannot find it already finished.
  const auto both_returned = std::make_shared<std::promise<void>>();
  app().window->on_script = [held = both_returned->get_future().share()](const std::string& script) {
    if (script.rfind("updateProgressBar(0, ", 0) == 0) held.wait_for(10s);
  };
  const Json r = request(folder, "", 10, 1);
  std::thread first([&] { app().downloads.start_download(r); });
  ASSERT_EQ(first_held->get_future().wait_for(10s), std::future_status::ready);
  std::thread second([&] { app().downloads.start_download(r); });
  second.join();
  second_returned->set_value();
  if (checks_passed->load() != 1) {
    // Both starts claimed: the first now waits on the second's run under the
    // lock that run needs to end, so nothing here can be cleaned up.
    ADD_FAILURE() << "the second start got past the check while the first was claiming";
    std::fflush(nullptr);
    std::_Exit(1);
  }
  first.join();
  both_returned->set_value();
  app().wait_for_end();

  const auto listed = searches();
  EXPECT_EQ(std::count(listed.begin(), listed.end(), "1/1"), 1) << "one total count";
  EXPECT_EQ(zip_requests(), 1u) << "one archive";
  EXPECT_EQ(app().attempt(), "All 1 zips downloaded successfully!");
  EXPECT_EQ(app().bones(), std::vector<std::string>{"dropBone(1)"});
}

// The page marks the board before a start and takes the mark's reset as the
// sign that the start began; a poll right after the call must see it.
TEST_F(CatalogueStart, TheBoardIsResetBeforeTheStartReturns) {
  app();
  const auto held = std::make_shared<std::promise<void>>();
  app().window->on_script = [resume = held->get_future().share()](const std::string& script) {
    if (script.rfind("updateProgressBar(0, ", 0) == 0) resume.wait_for(10s);
  };
  for (int round = 0; round < 20; ++round) {
    app().status_board.set("PAGE_MARK", "started?");
    app().downloads.start_download(request(folder, "", 1, 1));
    EXPECT_EQ(app().status("PAGE_MARK"), kIdle) << "round " << round;
    if (round == 0) {
      app().status_board.set("PAGE_MARK", "started?");
      app().downloads.start_download(request(folder, "", 1, 1));
      EXPECT_EQ(app().status("PAGE_MARK"), "started?") << "a start during a run resets nothing";
      held->set_value();
    }
    app().wait_for_end();
  }
}

// A start whose thread cannot be made gives its claim back: the next start runs.
TEST_F(CatalogueStart, AThreadThatCannotBeMadeLeavesNoRunClaimed) {
  app();
  int failures = 1;
  app().before_thread = [&failures] {
    if (failures-- > 0) throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
  };
  app().downloads.start_download(request(folder, "", 2, 1));
  EXPECT_FALSE(app().downloads.running());
  EXPECT_EQ(app().found(), kCritical);
  EXPECT_EQ(zip_requests(), 0u);

  app().run(request(folder, "", 2, 1));
  EXPECT_EQ(app().attempt(), "All 1 zips downloaded successfully!");
  EXPECT_TRUE(std::filesystem::exists(folder / "1_of_1_Brindlo.zip"));
}

TEST_F(CatalogueStart, AStartDuringARunChangesNothingAndShowsNothing) {
  const auto other = make_folder("other");
  // Shared with the run's thread, which may outlive a failed assertion here.
  const auto reached = std::make_shared<std::promise<void>>();
  const auto carry_on = std::make_shared<std::promise<void>>();
  auto arrived = reached->get_future();
  app().window->on_script = [reached, resume = carry_on->get_future().share()](const std::string& script) {
    if (script != "dropBone(1)") return;
    reached->set_value();
    resume.wait_for(5s);
  };
  app().downloads.start_download(request(folder, "Trip", 2, 2));
  ASSERT_EQ(arrived.wait_for(10s), std::future_status::ready);

  const auto scripts = app().scripts();
  const Json statuses = app().status_board.snapshot();
  app().downloads.start_download(request(other, "Other", 1, 5));
  EXPECT_EQ(app().scripts(), scripts);
  EXPECT_EQ(app().status_board.snapshot(), statuses);
  carry_on->set_value();
  app().wait_for_end();

  EXPECT_EQ(app().attempt(), "All 2 zips downloaded successfully!");
  EXPECT_EQ(app().zip_name(), "Trip_2_of_2_Brindlo.zip");
  EXPECT_TRUE(std::filesystem::exists(folder / "Trip_2_of_2_Brindlo.zip"));
  EXPECT_TRUE(folder_contents(other).empty());
  EXPECT_EQ(zip_requests(), 2u);
}

}  // namespace
}  // namespace brindlo::testing
