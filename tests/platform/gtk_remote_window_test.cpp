// A window onto a remote site: an ephemeral web session, no bridge, and word
// of its closing.
#include <atomic>
#include <map>

#include "tests/platform/gui_harness.h"
#include "tests/platform/loopback_server.h"

namespace brindlo::testing {
namespace {

// Set both as a cookie and as a localStorage item, so one text search over the files on disk finds
// a leak of either.
constexpr const char* kCookieValue = "c00k1e-v4lue-9f3e";

// Pumps the loop until the callback has run and hands back its list. The result is empty both when
// the window answers with nothing and when no answer comes within the pump's limit, which differs
// from an answered, empty list.
std::optional<std::vector<platform::Cookie>> cookies_now(platform::Window& window, const std::string& url) {
  Answer<std::vector<platform::Cookie>> answer;
  window.cookies(url, [&](std::optional<std::vector<platform::Cookie>> cookies) {
    answer = {true, std::move(cookies)};
  });
  pump_until([&] { return answer.answered; });
  return answer.value;
}

class RemoteWindowTest : public GuiTest {
 protected:
  RemoteWindowTest()
      : server_([](httplib::Server& routes) {
          // "/" sets three cookies while "/plain" sets none, so a window loaded from "/plain" can
          // show only what its store already held.
          routes.Get("/", [](const httplib::Request&, httplib::Response& response) {
            // Each call adds another Set-Cookie line. The names are out of alphabetical order on
            // purpose of the check: a jar sorted by name would give alpha, mid, zeta and fail.
            response.set_header("Set-Cookie", "zeta=1; Path=/");
            response.set_header("Set-Cookie", std::string("alpha=") + kCookieValue + "; Path=/; HttpOnly");
            response.set_header("Set-Cookie", "mid=3; Path=/");
            response.set_content(
                std::string("<!doctype html><title>remote</title><script>localStorage.setItem('k', '") + kCookieValue +
                    "');</script>",
                "text/html");
          });
          routes.Get("/plain", [](const httplib::Request&, httplib::Response& response) {
            response.set_content("<!doctype html><title>plain</title>", "text/html");
          });
        }) {}

  // Returns after the page has loaded or the wait has run out, so cookies from the response can be
  // asked for straight away. The flag is shared because the window keeps the load callback after
  // this function has returned.
  std::shared_ptr<platform::Window> open_remote(const std::string& path, bool ephemeral,
                                                std::function<void()> on_close = {}) {
    auto loaded = std::make_shared<std::atomic<bool>>(false);
    platform::WindowOptions options;
    options.title = "remote";
    options.url = server_.url(path);
    options.ephemeral = ephemeral;
    options.on_load = [loaded](platform::Window&) { *loaded = true; };
    options.on_close = std::move(on_close);
    // Handed a bridge by mistake: a remote page must still not get it.
    options.bridge_script = "(post) => { window.brindlo = { post }; }";
    options.on_message = [](std::string, const platform::BridgeReply& reply) { reply(true, "\"reached\""); };
    auto window = open(std::move(options));
    // ASSERT_TRUE needs a function that returns void, so a load that never comes is recorded here
    // and the test goes on.
    EXPECT_TRUE(pump_until([&] { return loaded->load(); }));
    return window;
  }

  // Outlives the windows' use of it: TearDown closes them before the fixture's members are
  // destroyed.
  LoopbackServer server_;
};

TEST_F(RemoteWindowTest, CookiesComeInTheOrderSetAndStayInMemory) {
  auto window = open_remote("/", true);
  const auto cookies = cookies_now(*window, server_.url("/"));
  ASSERT_TRUE(cookies.has_value());
  std::vector<std::string> names;
  for (const auto& cookie : *cookies) names.push_back(cookie.name);
  EXPECT_EQ(names, (std::vector<std::string>{"zeta", "alpha", "mid"}));

  // Another window has the shared store, which never saw them.
  auto other = open_remote("/plain", false);
  // The query names "/" although "/plain" is loaded: the cookies have Path=/ and would match if
  // the stores were shared. An answer must exist first, as an empty result is no proof of an empty
  // jar.
  ASSERT_TRUE(cookies_now(*other, server_.url("/")).has_value());
  EXPECT_TRUE(cookies_now(*other, server_.url("/"))->empty());

  // The folders are searched only after the window has closed and the loop has run a little
  // longer, so writes made on closing are seen too.
  window->close();
  ASSERT_TRUE(pump_until([&] { return !window->is_open(); }));
  pump_for(300ms);
  // Nothing of the site's session reached the web views' folders.
  const std::string prefix = kGuiFolderPrefix + std::to_string(::getpid()) + "-";
  for (const auto& entry : std::filesystem::directory_iterator(std::filesystem::temp_directory_path())) {
    // The prefix holds this process's id and a closing dash, so process 12 does not search the
    // folder of process 123.
    if (entry.path().filename().string().rfind(prefix, 0) != 0) continue;
    for (const auto& file : std::filesystem::recursive_directory_iterator(entry.path())) {
      if (!file.is_regular_file()) continue;
      EXPECT_EQ(read_text(file.path()).find(kCookieValue), std::string::npos) << file.path();
    }
  }
}

TEST_F(RemoteWindowTest, EachEphemeralWindowStartsWithoutCookies) {
  auto first = open_remote("/", true);
  // The fallback for a missing answer is chosen to fail: here it has size 0 against the expected
  // 3, and below it holds one entry against the expected 0.
  ASSERT_EQ(cookies_now(*first, server_.url("/")).value_or(std::vector<platform::Cookie>{}).size(), 3u);
  // Still open, and after it has gone: the next one sees none of them.
  auto second = open_remote("/plain", true);
  EXPECT_EQ(cookies_now(*second, server_.url("/")).value_or(std::vector<platform::Cookie>{{"none", ""}}).size(), 0u);
  first->close();
  second->close();
  ASSERT_TRUE(pump_until([&] { return !first->is_open() && !second->is_open(); }));
  auto third = open_remote("/plain", true);
  EXPECT_EQ(cookies_now(*third, server_.url("/")).value_or(std::vector<platform::Cookie>{{"none", ""}}).size(), 0u);
}

TEST_F(RemoteWindowTest, ARemotePageNeverGetsTheBridge) {
  auto window = open_remote("/plain", true);
  // The && chain gives undefined at the first missing link instead of throwing. A bridge would
  // turn the first half into "object"; the outer quotes are there because eval answers in JSON.
  EXPECT_EQ(eval_now(*window,
                     "typeof window.brindlo + ',' + typeof (window.webkit && window.webkit.messageHandlers && "
                     "window.webkit.messageHandlers.brindlo)")
                .value,
            R"("undefined,undefined")");
}

TEST_F(RemoteWindowTest, TheCallerHearsOfTheWindowClosing) {
  for (const bool by_page : {false, true}) {
    SCOPED_TRACE(by_page ? "the page closed it" : "closed from outside");
    auto closed = std::make_shared<std::atomic<int>>(0);
    auto window = open_remote("/plain", true, [closed] { ++*closed; });
    EXPECT_EQ(closed->load(), 0);
    if (by_page) {
      window->eval("window.close()");
    } else {
      window->close();
    }
    ASSERT_TRUE(pump_until([&] { return closed->load() > 0; }));
    // Checked as soon as the count has changed: once on_close has run, the window must already
    // report itself closed.
    EXPECT_FALSE(window->is_open());
    // Closing again must not report again, so the loop gets 100 ms for a stray second call before
    // the count is compared with 1.
    window->close();
    pump_for(100ms);
    EXPECT_EQ(closed->load(), 1);
  }
}

}  // namespace
}  // namespace brindlo::testing
