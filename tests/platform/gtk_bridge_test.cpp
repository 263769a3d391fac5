/*
 * Drives the page bridge end to end: script in the page posts a message, the window's handler
 * passes it to the Bridge, and the reply settles the page's promise. The test thread pumps the
 * main loop while operations run on bridge threads, so the two sides meet in atomic counters that
 * the callbacks co-own. Each test waits for the first load before it calls the bridge. The last
 * two hold a slow operation back until the window has closed or the page has reloaded, and
 * teardown waits for outstanding replies before the Api goes.
 */
#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include "shell/api.h"
#include "shell/bridge.h"
#include "tests/platform/gui_harness.h"
#include "tests/support/bridge_harness.h"

namespace brindlo {
namespace {

using testing::eval_now;
using testing::poll_eval;
using testing::pump_for;
using testing::pump_until;
using namespace std::chrono_literals;

// The page bridge in a real window: an Api on the fakes, the toolkit's window.
class GuiBridgeTest : public testing::GuiTest {
 protected:
  void SetUp() override {
    GuiTest::SetUp();
    // A fatal assertion in the base SetUp returns from that function only, so without this check
    // the setup would carry on with no usable toolkit.
    if (HasFatalFailure()) return;
    OperationTable table = all_operations();
    // Keeps its bridge thread busy until the test lets it go.
    table.add("slow", 0, "", [state = state_](Api&, const Args&) -> Json {
      state->slow_started = true;
      // The wait has an end of its own, 1000 turns of 5 ms or about 5 s, so a test that fails
      // before releasing it does not leave the thread waiting for good.
      for (int i = 0; i < 1000 && !state->release_slow; ++i) std::this_thread::sleep_for(5ms);
      return "late answer";
    });
    bridge_ = std::make_unique<Bridge>(harness_.api, std::move(table));
  }

  std::shared_ptr<platform::Window> open_bridged() {
    auto options = page_options();
    options.bridge_script = bridge_->page_script();
    options.on_message = [this, state = state_](std::string message, platform::BridgeReply reply) {
      // A message is counted before it is handed over and its reply only after it has been given.
      // Equal counts therefore mean that no reply is still owed.
      ++state->messages;
      bridge_->handle(std::move(message), [state, reply](bool ok, std::string payload) {
        reply(ok, std::move(payload));
        ++state->replies;
      });
    };
    options.on_load = [state = state_](platform::Window&) { ++state->loads; };
    auto window = open(std::move(options));
    // Operations that call back into the page, such as drop_bone, reach it through this window.
    harness_.api.attach_main_window(window);
    return window;
  }

  void TearDown() override {
    // No bridge thread may outlive the Api it works on.
    state_->release_slow = true;
    // The release has to come first, or this would wait for the slow operation's own limit.
    // Pumping instead of blocking lets work that is queued for the main loop still run.
    pump_until([&] { return state_->replies.load() >= state_->messages.load(); });
    GuiTest::TearDown();
  }

  // Held by shared_ptr in each callback, so a late one still has something to count in. The fields
  // are atomic because bridge threads set slow_started and replies while the test thread reads
  // them.
  struct State {
    std::atomic<int> loads{0};
    std::atomic<int> messages{0};
    std::atomic<int> replies{0};
    std::atomic<bool> slow_started{false};
    std::atomic<bool> release_slow{false};
  };
  std::shared_ptr<State> state_ = std::make_shared<State>();
  testing::ApiHarness harness_{[] {
    Config config = testing::test_config();
    config.app_version = "9.8.7";
    return config;
  }()};
  // Declared after harness_ and so destroyed before it: the bridge works on the harness's Api.
  std::unique_ptr<Bridge> bridge_;
};

TEST_F(GuiBridgeTest, PageCallsSettleWithResultsOrErrors) {
  auto window = open_bridged();
  ASSERT_TRUE(pump_until([&] { return state_->loads == 1; }));
  // Values come back as JSON text, so a boolean is the bare word, while a string would carry its
  // quotes.
  EXPECT_EQ(eval_now(*window, "window.brindlo.isReady").value, std::optional<std::string>("false"));

  // The calls that should fail have a catch, because one uncaught rejection would make Promise.all
  // skip `done` and the poll below would run out. get_latest_updates is chained behind
  // update_status since calls made side by side have no fixed order. The closing 0 gives the
  // script a plain value instead of a promise.
  window->eval(R"(
    window.out = {};
    const b = window.brindlo;
    Promise.all([
      b.get_app_version().then(v => out.version = v),
      b.get_worker_url().then(v => out.worker = v),
      b.update_status('ZIP_NAME_STATUS', 'GoPro_1.zip')
        .then(() => b.get_latest_updates()).then(v => out.status = v.status),
      b.drop_bone('5').then(v => out.bone = v),
      b.drop_bone('five').catch(e => out.badBone = e.message),
      b.call('no_such_operation').catch(e => out.unknown = (e instanceof Error) + ' ' + e.message),
      b.get_app_version(1).catch(e => out.tooMany = e.message),
      b.open_url('javascript:alert(1)').then(v => out.refused = v),
      b.open_url('https://example.com/').then(v => out.opened = v),
      window.webkit.messageHandlers.brindlo.postMessage(5).catch(e => out.notText = String(e)),
    ]).then(() => { out.done = true; });
    0)");
  const auto out_text = poll_eval(*window, "window.out && window.out.done ? window.out : null");
  ASSERT_TRUE(out_text.has_value());
  const Json out = Json::parse(*out_text);
  EXPECT_EQ(out["version"], "9.8.7");
  EXPECT_EQ(out["worker"], "https://worker.example.test/");
  EXPECT_EQ(out["status"]["ZIP_NAME_STATUS"], "GoPro_1.zip");
  EXPECT_EQ(out["status"]["FOUND_STATUS"], "...");
  EXPECT_TRUE(out["bone"].is_null());
  // Text that holds a number is accepted, as '5' was above; 'five' is not. Parameters are counted
  // from 1 in the message.
  EXPECT_EQ(out["badBone"], "expected parameter 1 to be a whole number");
  EXPECT_EQ(out["unknown"], "true unknown operation: no_such_operation");
  EXPECT_EQ(out["tooMany"], "get_app_version takes at most 0 arguments");
  EXPECT_TRUE(out["refused"].is_null());
  EXPECT_TRUE(out["opened"].is_null());
  // The number 5 was posted directly, past the page object's own functions. A missing key reads as
  // "" here and fails the check instead of throwing.
  EXPECT_NE(out.value("notText", "").find("malformed bridge message"), std::string::npos) << out.dump();
  // Both open_url calls resolve to null, so the page cannot tell them apart. Only this list shows
  // that the javascript: address was not opened.
  EXPECT_EQ(harness_.opened(), std::vector<std::string>{"https://example.com/"});

  // The callback the operation made reached the page's own function.
  EXPECT_EQ(poll_eval(*window, "window.bones.length ? window.bones : null"), std::optional<std::string>("[5]"));
}

TEST_F(GuiBridgeTest, EveryOperationIsOnThePageObject) {
  auto window = open_bridged();
  ASSERT_TRUE(pump_until([&] { return state_->loads == 1; }));
  // The names are taken from the table itself, so a new operation is covered without a change
  // here.
  for (const auto& name : all_operations().names()) {
    EXPECT_EQ(eval_now(*window, "typeof window.brindlo." + name).value, std::optional<std::string>(R"("function")"))
        << name;
  }
  // The page cannot replace the bridge object.
  EXPECT_EQ(eval_now(*window, "window.brindlo = 1; typeof window.brindlo").value,
            std::optional<std::string>(R"("object")"));
}

TEST_F(GuiBridgeTest, AReplyAfterTheWindowClosedIsDroppedQuietly) {
  auto window = open_bridged();
  ASSERT_TRUE(pump_until([&] { return state_->loads == 1; }));
  window->eval("window.brindlo.slow().then(v => { window.late = v; })");
  ASSERT_TRUE(pump_until([&] { return state_->slow_started.load(); }));

  // The operation is known to be running by now, so its reply is bound to come after the close.
  window->close();
  ASSERT_TRUE(pump_until([&] { return !window->is_open(); }));
  state_->release_slow = true;
  ASSERT_TRUE(pump_until([&] { return state_->replies.load() == state_->messages.load(); }));
  // Let the dropped reply and its release run on the loop.
  pump_for(200ms);
  EXPECT_FALSE(window->is_open());
}

TEST_F(GuiBridgeTest, AReplyForAReloadedPageIsDroppedAndTheNewPageStillWorks) {
  auto window = open_bridged();
  ASSERT_TRUE(pump_until([&] { return state_->loads == 1; }));
  window->eval("window.brindlo.slow().then(v => { window.late = v; })");
  ASSERT_TRUE(pump_until([&] { return state_->slow_started.load(); }));

  // A reload keeps the window and its handlers but throws away the document, and with it the
  // promise that waits for the slow answer.
  window->eval("location.reload()");
  ASSERT_TRUE(pump_until([&] { return state_->loads == 2; }));
  state_->release_slow = true;
  ASSERT_TRUE(pump_until([&] { return state_->replies.load() == state_->messages.load(); }));
  pump_for(200ms);

  // `late` could exist only if the old page's answer had been delivered into the new one.
  EXPECT_EQ(eval_now(*window, "typeof window.late").value, std::optional<std::string>(R"("undefined")"));
  window->eval("window.brindlo.get_app_version().then(v => { window.version = v; })");
  EXPECT_EQ(poll_eval(*window, "window.version || null"), std::optional<std::string>(R"("9.8.7")"));
}

}  // namespace
}  // namespace brindlo
