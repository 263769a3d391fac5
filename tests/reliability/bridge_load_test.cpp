// Many bridge calls at once, through the real dispatch, against a download
// that is running over loopback: settings saves, status polls, starts,
// cancels and refreshes. Also run under TSan.
#include <gtest/gtest.h>

#include <atomic>
#include <barrier>
#include <condition_variable>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "shell/bridge.h"
#include "tests/reliability/cloud_run.h"
#include "tests/support/bridge_harness.h"
#include "tests/support/cloud_options.h"
#include "tests/support/temp_dir.h"

namespace brindlo::testing {
namespace {

using namespace std::chrono_literals;
using devcloud::Endpoint;
using devcloud::Fault;

// Bridge calls on real threads the test joins (or on the sender's own
// thread), and their replies.
class Calls {
 public:
  enum class Where { own_thread, sender };
  explicit Calls(Api& api, Where where = Where::own_thread)
      : bridge_(api, all_operations(), [this, where](std::function<void()> work) {
          if (where == Where::sender) return work();
          std::lock_guard lock(mutex_);
          threads_.emplace_back(std::move(work));
        }) {}
  ~Calls() { join(); }

  void send(const std::string& method, const std::vector<Json>& params = {}) {
    int id = 0;
    {
      std::lock_guard lock(mutex_);
      id = next_id_++;
      sent_[id] = method;
    }
    bridge_.handle(message(method, params), [this, id](bool ok, std::string) {
      std::lock_guard lock(mutex_);
      ++settled_[id];
      if (!ok) failed_.insert(id);
    });
  }

  void join() {
    for (;;) {
      std::vector<std::thread> batch;
      {
        std::lock_guard lock(mutex_);
        batch.swap(threads_);
      }
      if (batch.empty()) return;
      for (auto& thread : batch) thread.join();
    }
  }

  // Calls not settled exactly once, or refused.
  std::vector<std::string> wrong() {
    std::lock_guard lock(mutex_);
    std::vector<std::string> out;
    for (const auto& [id, method] : sent_) {
      const auto it = settled_.find(id);
      const int times = it == settled_.end() ? 0 : it->second;
      if (times != 1 || failed_.count(id)) out.push_back(method + " #" + std::to_string(id));
    }
    return out;
  }

 private:
  Bridge bridge_;
  std::mutex mutex_;
  std::vector<std::thread> threads_;
  int next_id_ = 1;
  std::map<int, std::string> sent_;
  std::map<int, int> settled_;
  std::set<int> failed_;
};

class BridgeLoad : public ::testing::Test {
 protected:
  BridgeLoad() : cloud(quick_cloud(150, 1024, 4096, 3)) {
    std::filesystem::create_directories(temp / "data");
    std::filesystem::create_directories(folder);
    cloud.start();
  }
  ~BridgeLoad() override { cloud.stop(); }

  Json request() const { return download_request(folder, 10, 3, 2); }

  TempDir temp{"brindlo-load-"};
  std::filesystem::path folder = temp / "media";
  devcloud::Server cloud;
};

TEST_F(BridgeLoad, EveryCallSettlesOnceWhileADownloadRuns) {
  CloudApp app(cloud.base_url(), temp / "data");
  // Each archive takes a while, so the calls meet a run in every phase.
  cloud.add_fault(Fault::slow(Endpoint::media_zip, 96 * 1024));
  cloud.add_fault(Fault::stall(Endpoint::media_search, 0, 30ms));
  Calls calls(app.api);
  app.toolkit.clipboard = cloud.valid_cookie();
  calls.send("get_clipboard_cookie");
  calls.join();
  calls.send("start_download", {request()});
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (app.window->scripts().size() < 3 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(1ms);
  }
  ASSERT_GE(app.window->scripts().size(), 3u) << "the run never began its first archive";

  constexpr int kSenders = 8;
  constexpr int kRounds = 60;
  std::vector<std::thread> senders;
  for (int s = 0; s < kSenders; ++s) {
    senders.emplace_back([&, s] {
      for (int n = 0; n < kRounds; ++n) {
        switch ((s + n) % 6) {
          case 0:
            calls.send("save_app_settings", {Json{{"key_" + std::to_string(s) + "_" + std::to_string(n), n}}});
            break;
          case 1:
          case 2:
            calls.send("get_latest_updates");
            break;
          case 3:
            calls.send("start_download", {request()});
            break;
          case 4:
            // Now and then a cancel; the next start makes a new run.
            calls.send(n % 4 == 0 ? "cancel_download" : "load_app_settings");
            break;
          default:
            calls.send("refresh_media_list", {folder.string()});
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(n % 11));
      }
    });
  }
  for (auto& sender : senders) sender.join();
  calls.join();
  app.api.cancel_download();
  ASSERT_TRUE(app.wait_for_end());

  EXPECT_EQ(calls.wrong(), std::vector<std::string>{});
  // No save lost another's key.
  const Json saved = app.api.load_app_settings();
  for (int s = 0; s < kSenders; ++s) {
    for (int n = 0; n < kRounds; ++n) {
      if ((s + n) % 6 == 0) {
        EXPECT_TRUE(saved.contains("key_" + std::to_string(s) + "_" + std::to_string(n)));
      }
    }
  }
  EXPECT_EQ(read_folder(folder).leftovers, std::vector<std::string>{});
}

TEST_F(BridgeLoad, StartsAtTheSameMomentMakeOneRun) {
  // A start that has found no run waits a moment before it claims: any other
  // start let through the check meanwhile would claim too and make a second run.
  std::atomic<int> claims{0};
  Tuning tuning = CloudApp::quick_tuning();
  tuning.between_check_and_claim = [&claims] {
    ++claims;
    std::this_thread::sleep_for(5ms);
  };
  CloudApp app(cloud.base_url(), temp / "data", std::move(tuning));
  ASSERT_TRUE(app.sign_in(cloud.valid_cookie()));
  // A run goes on until it is cancelled, however late a start comes.
  cloud.add_fault(Fault::slow(Endpoint::media_zip, 2048));
  constexpr int kStarters = 24;
  constexpr int kRounds = 6;
  for (int round = 1; round <= kRounds; ++round) {
    {
      // Each dispatched on its starter's thread, so they meet at one moment.
      Calls calls(app.api, Calls::Where::sender);
      std::barrier together(kStarters);
      std::vector<std::thread> starters;
      for (int s = 0; s < kStarters; ++s) {
        starters.emplace_back([&] {
          together.arrive_and_wait();
          calls.send("start_download", {request()});
        });
      }
      for (auto& starter : starters) starter.join();
      calls.join();
      EXPECT_EQ(calls.wrong(), std::vector<std::string>{});
    }
    ASSERT_EQ(claims.load(), round) << "round " << round << ": the starts made more than one run";
    ASSERT_TRUE(app.api.download_running());
    app.api.cancel_download();
    ASSERT_TRUE(app.wait_for_end());
  }
}

}  // namespace
}  // namespace brindlo::testing
