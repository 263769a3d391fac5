/*
 * Opens real windows and checks how they load pages, answer scripts and cookie queries, close, and
 * keep a local page in its folder. The main thread has to keep pumping the GTK loop, because
 * loads, answers and closing arrive through it. A typical test opens a window, pumps until on_load
 * has set a flag, makes its calls, and pumps again until the callbacks have filled their answers.
 * Load flags are shared pointers, since the fixture keeps the windows, with their callbacks, until
 * after the test body has returned. An answer without a value means that the script failed or the
 * window was gone.
 */
#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/json.h"
#include "platform/wait.h"
#include "tests/platform/gui_harness.h"
#include "tests/platform/loopback_server.h"

namespace brindlo {
namespace {

using testing::eval_now;
using testing::file_uri;
using testing::GuiTest;
using testing::pump_for;
using testing::pump_until;
using namespace std::chrono_literals;

TEST_F(GuiTest, PageLoadedCallbackRunsOnEveryLoad) {
  // Lies beside the test page, so the relative link below resolves to it.
  testing::write_text(dir() / "second.html", "<!doctype html><title>second</title>");
  auto loads = std::make_shared<std::atomic<int>>(0);
  auto options = page_options();
  platform::Window* seen = nullptr;
  options.on_load = [loads, &seen](platform::Window& window) {
    seen = &window;
    ++*loads;
  };
  auto window = open(std::move(options));
  ASSERT_TRUE(pump_until([&] { return *loads == 1; }));
  // The callback must be given the very object that open() returned.
  EXPECT_EQ(seen, window.get());

  window->eval("location.reload()");
  // The count rises by one for each load, so 2 stands for the reload and 3 for the move to the
  // second page.
  ASSERT_TRUE(pump_until([&] { return *loads == 2; }));

  // A page of the same folder may be opened, and that is a load too.
  window->eval("location.href = 'second.html'");
  ASSERT_TRUE(pump_until([&] { return *loads == 3; }));
  EXPECT_EQ(eval_now(*window, "document.title").value, std::optional<std::string>(R"("second")"));
}

TEST_F(GuiTest, EvalFromAWorkerThreadAnswersWithTheLastExpressionAsJson) {
  auto loaded = std::make_shared<std::atomic<bool>>(false);
  auto options = page_options();
  options.on_load = [loaded](platform::Window&) { *loaded = true; };
  auto window = open(std::move(options));
  ASSERT_TRUE(pump_until([&] { return loaded->load(); }));

  struct Case {
    const char* script;
    // Empty where the script must fail; a script that merely yields nothing answers "null"
    // instead.
    std::optional<std::string> json;
  };
  const std::vector<Case> cases = {
      {"1+1", "2"},
      {"window.pageValue", "41"},
      {"'say \"hi\" \\\\ \\u00e9'", R"("say \"hi\" \\ é")"},
      {"({a: 1, b: [true, null], c: 'x'})", R"({"a":1,"b":[true,null],"c":"x"})"},
      {"undefined", "null"},
      {"var declared = 5;", "null"},
      {"null", "null"},
      {"throw new Error('boom')", std::nullopt},
      {"this is not a script", std::nullopt},
      {"2.5 * 2", "5"},
  };

  // The answers a worker thread got, as the back end would wait for them.
  struct Got {
    // Tells a wait that ran out from a script that failed, as neither has any json.
    bool answered;
    std::optional<std::string> json;
  };
  std::mutex mutex;
  std::vector<Got> got;
  std::atomic<bool> finished{false};
  std::atomic<bool> give_up{false};
  std::thread worker([&] {
    for (const Case& c : cases) {
      // Looked at between scripts, so after giving up at most the wait already under way has to
      // end.
      if (give_up) break;
      // Blocks the worker until done is called or 5 s pass. This works only off the main thread,
      // which must stay free to run the loop that brings the answer.
      const auto answer = platform::wait_for<Got>(
          [&](auto done) {
            window->eval(c.script, [done](std::optional<std::string> json) { done(Got{true, std::move(json)}); });
          },
          5000ms);
      std::lock_guard lock(mutex);
      // A timed-out script still gets an entry, which keeps the results in step with the cases by
      // index.
      got.push_back(answer.value_or(Got{false, std::nullopt}));
    }
    finished = true;
  });
  const bool in_time = pump_until([&] { return finished.load(); }, 20s);
  give_up = true;
  // The worker may still be inside a wait that needs the loop, and join() would stop the pumping.
  // The default limit of 10 s is longer than that one 5 s wait.
  pump_until([&] { return finished.load(); });
  // Joined before any ASSERT can return, because destroying a joinable thread ends the process.
  worker.join();
  ASSERT_TRUE(in_time);

  // The loop below indexes both vectors, so a shorter result list has to stop the test here.
  ASSERT_EQ(got.size(), cases.size());
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].script);
    EXPECT_TRUE(got[i].answered);
    // Only objects are compared as parsed JSON. Everything else must match to the letter,
    // including an empty result for the scripts that fail.
    if (cases[i].json && got[i].json && cases[i].json->front() == '{') {
      // The value crosses from the web process; member order may not survive.
      EXPECT_EQ(nlohmann::json::parse(*got[i].json), nlohmann::json::parse(*cases[i].json)) << *got[i].json;
    } else {
      EXPECT_EQ(got[i].json, cases[i].json);
    }
  }
}

TEST_F(GuiTest, ScriptsQueuedBeforeTheLoadRunAfterItInOrder) {
  auto window = open(page_options());
  // Nothing has been iterated yet: the page cannot have loaded.
  std::vector<testing::Answer<std::string>> answers(2);
  // pageValue is set to 41 by the page's own script, so an answer of 42 shows that this ran after
  // the page and not in an empty document.
  window->eval("window.order = ['first']; window.pageValue + 1", [&](std::optional<std::string> json) {
    answers[0] = {true, std::move(json)};
  });
  // Needs the array left by the first script: run earlier, or in another document, it could not
  // give both words.
  window->eval("window.order.concat('second')", [&](std::optional<std::string> json) {
    answers[1] = {true, std::move(json)};
  });
  ASSERT_TRUE(pump_until([&] { return answers[0].answered && answers[1].answered; }));
  EXPECT_EQ(answers[0].value, std::optional<std::string>("42"));
  EXPECT_EQ(answers[1].value, std::optional<std::string>(R"(["first","second"])"));
}

TEST_F(GuiTest, CookiesOfTheCurrentPageIncludeHttpOnlyOnes) {
  testing::LoopbackServer server([](httplib::Server& routes) {
    routes.Get("/", [](const httplib::Request&, httplib::Response& response) {
      response.set_header("Set-Cookie", "a=1; HttpOnly; Path=/");
      response.set_header("Set-Cookie", "b=2; Path=/");
      response.set_content("<!doctype html><title>cookies</title>", "text/html");
    });
  });
  auto loaded = std::make_shared<std::atomic<bool>>(false);
  platform::WindowOptions options;
  options.title = "cookies";
  options.url = server.url("/");
  options.on_load = [loaded](platform::Window&) { *loaded = true; };
  auto window = open(std::move(options));
  ASSERT_TRUE(pump_until([&] { return loaded->load(); }));

  testing::Answer<std::vector<platform::Cookie>> answer;
  window->cookies(server.url("/"), [&](std::optional<std::vector<platform::Cookie>> cookies) {
    answer = {true, std::move(cookies)};
  });
  ASSERT_TRUE(pump_until([&] { return answer.answered; }));
  ASSERT_TRUE(answer.value.has_value());
  // A map makes the comparison independent of the order in which the cookies are listed.
  std::map<std::string, std::string> jar;
  for (const auto& cookie : *answer.value) jar[cookie.name] = cookie.value;
  EXPECT_EQ(jar, (std::map<std::string, std::string>{{"a", "1"}, {"b", "2"}}));
  // The page itself cannot see the HttpOnly one, so it really is HttpOnly.
  EXPECT_EQ(eval_now(*window, "document.cookie").value, std::optional<std::string>(R"("b=2")"));
}

TEST_F(GuiTest, AClosedWindowAnswersNothing) {
  auto loaded = std::make_shared<std::atomic<bool>>(false);
  auto options = page_options();
  options.on_load = [loaded](platform::Window&) { *loaded = true; };
  auto window = open(std::move(options));
  ASSERT_TRUE(pump_until([&] { return loaded->load(); }));
  EXPECT_TRUE(window->is_open());

  window->close();
  // Asked right after close(), before the loop got to it.
  testing::Answer<std::string> early;
  window->eval("1", [&](std::optional<std::string> json) { early = {true, std::move(json)}; });
  ASSERT_TRUE(pump_until([&] { return !window->is_open(); }));

  testing::Answer<std::string> late;
  testing::Answer<std::vector<platform::Cookie>> cookies;
  window->eval("1", [&](std::optional<std::string> json) { late = {true, std::move(json)}; });
  window->cookies("http://127.0.0.1:9/", [&](std::optional<std::vector<platform::Cookie>> list) {
    cookies = {true, std::move(list)};
  });
  window->eval("2");  // no callback at all
  window->close();    // twice is harmless
  // Each callback must run even though there is nothing to tell, or a caller waiting for its
  // answer would wait in vain.
  ASSERT_TRUE(pump_until([&] { return early.answered && late.answered && cookies.answered; }));
  EXPECT_FALSE(early.value.has_value());
  EXPECT_FALSE(late.value.has_value());
  EXPECT_FALSE(cookies.value.has_value());
  // The eval without a callback and the second close() leave nothing to wait for, so the loop runs
  // on a little to let any trouble from them show.
  pump_for(100ms);
}

TEST_F(GuiTest, APageClosingItselfClosesTheWindow) {
  auto loaded = std::make_shared<std::atomic<bool>>(false);
  auto options = page_options();
  options.on_load = [loaded](platform::Window&) { *loaded = true; };
  auto window = open(std::move(options));
  ASSERT_TRUE(pump_until([&] { return loaded->load(); }));
  window->eval("window.close()");
  ASSERT_TRUE(pump_until([&] { return !window->is_open(); }));
  // The shared pointer keeps the object usable after the page has closed its window; asking it
  // must still give an answer, only without a value.
  const auto answer = eval_now(*window, "1");
  EXPECT_TRUE(answer.answered);
  EXPECT_FALSE(answer.value.has_value());
}

// The desktop's close (the title bar's button) asks first and is refused or
// let through by the answer; the back end's own close() does not ask.
TEST_F(GuiTest, AUsersCloseIsAskedFirstAndOurOwnCloseIsNot) {
  const auto asked = std::make_shared<std::atomic<int>>(0);
  const auto allow = std::make_shared<std::atomic<bool>>(false);
  const auto loaded = std::make_shared<std::atomic<bool>>(false);
  auto options = page_options();
  // A title of its own, by which the GTK widget is found among all top-level windows below.
  options.title = "brindlo close request";
  options.on_load = [loaded](platform::Window&) { *loaded = true; };
  options.on_close_request = [asked, allow] {
    ++*asked;
    return allow->load();
  };
  // Copied, not moved: the title is read again below and the second window opens with the same
  // callbacks and counters.
  auto window = open(options);
  ASSERT_TRUE(pump_until([&] { return loaded->load(); }));
  GtkWindow* widget = nullptr;
  GList* toplevels = gtk_window_list_toplevels();
  for (GList* item = toplevels; item != nullptr; item = item->next) {
    // A top-level window without a title gives null, which must not reach std::string.
    const gchar* title = gtk_window_get_title(GTK_WINDOW(item->data));
    if (title != nullptr && std::string(title) == options.title) widget = GTK_WINDOW(item->data);
  }
  // Frees the list alone; the windows in it still belong to GTK.
  g_list_free(toplevels);
  ASSERT_NE(widget, nullptr);

  gtk_window_close(widget);
  // A refusal brings no event to wait for, so the loop runs for a fixed time before the window is
  // found still open.
  pump_for(200ms);
  EXPECT_EQ(asked->load(), 1);
  EXPECT_TRUE(window->is_open()) << "refused";
  allow->store(true);
  gtk_window_close(widget);
  ASSERT_TRUE(pump_until([&] { return !window->is_open(); }));
  // One refused and one allowed request make 2. The second window's close() must leave the count
  // there.
  EXPECT_EQ(asked->load(), 2);

  *loaded = false;
  auto other = open(options);
  ASSERT_TRUE(pump_until([&] { return loaded->load(); }));
  other->close();
  ASSERT_TRUE(pump_until([&] { return !other->is_open(); }));
  EXPECT_EQ(asked->load(), 2);
}

TEST_F(GuiTest, ScriptsWaitingForALoadAnswerNothingWhenTheWindowCloses) {
  auto window = open(page_options());
  testing::Answer<std::string> answer;
  // No loop iteration comes between open, eval and close, so the script is still waiting for the
  // load when the window goes.
  window->eval("1", [&](std::optional<std::string> json) { answer = {true, std::move(json)}; });
  window->close();
  ASSERT_TRUE(pump_until([&] { return answer.answered && !window->is_open(); }));
  EXPECT_FALSE(answer.value.has_value());
}

TEST_F(GuiTest, ALocalPageStaysInsideItsFolder) {
  // Spaces, non-ASCII and '#' in the folder name must not stop the page itself.
  const auto site = dir() / "site \u00fc #1";
  std::filesystem::create_directories(site);
  testing::write_text(site / "index.html", testing::kTestPage);
  testing::write_text(site / "other.html", "<!doctype html><title>other</title>");
  testing::write_text(dir() / "outside.html", "<!doctype html><title>outside</title>");
  // A sibling whose name begins with the whole name of the site's folder. A check that compared
  // paths as plain text, without the separator after the folder, would let it through.
  std::filesystem::create_directories(dir() / "site \u00fc #1 evil");
  testing::write_text(dir() / "site \u00fc #1 evil" / "index.html", "<!doctype html><title>evil</title>");

  auto loads = std::make_shared<std::atomic<int>>(0);
  auto options = page_options();
  options.file = site / "index.html";
  options.on_load = [loads](platform::Window&) { ++*loads; };
  auto window = open(std::move(options));
  ASSERT_TRUE(pump_until([&] { return *loads == 1; })) << "the page in " << site << " never loaded";

  for (const std::string& target :
       {file_uri(dir() / "outside.html"), file_uri(dir() / "site \u00fc #1 evil" / "index.html"),
        std::string("http://127.0.0.1:9/")}) {
    SCOPED_TRACE(target);
    // dump() turns the target into a quoted and escaped JavaScript string.
    window->eval("location.href = " + Json(target).dump());
    // A blocked navigation reports nothing, so the test waits and then looks whether the old title
    // is still there.
    pump_for(500ms);
    EXPECT_EQ(eval_now(*window, "document.title").value, std::optional<std::string>(R"("test page")"));
  }
  window->eval("location.href = 'other.html'");
  // Shows that moving within the folder still works, so the refusals above are not a block on all
  // navigation. The title is asked for repeatedly because the old page, or nobody, may answer
  // while the new one loads.
  ASSERT_TRUE(pump_until([&] { return eval_now(*window, "document.title").value == R"("other")"; }));
}

}  // namespace
}  // namespace brindlo
