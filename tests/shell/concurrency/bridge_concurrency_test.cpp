#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "shell/bridge.h"
#include "tests/support/bridge_harness.h"

namespace brindlo {
namespace {

using testing::ApiHarness;
using testing::message;

constexpr int kCalls = 64;

// Counts the replies of each call id; thread-safe.
class ReplyLog {
 public:
  platform::BridgeReply reply_for(int id) {
    return [this, id](bool ok, std::string payload) {
      {
        std::lock_guard lock(mutex_);
        auto& entry = replies_[id];
        ++entry.count;
        entry.ok = ok;
        entry.payload = std::move(payload);
        ++total_;
      }
      changed_.notify_all();
    };
  }

  bool wait_for_total(int total, std::chrono::seconds limit) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [&] { return total_ >= total; });
  }

  struct Entry {
    int count = 0;
    bool ok = false;
    std::string payload;
  };
  std::map<int, Entry> replies() {
    std::lock_guard lock(mutex_);
    return replies_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::map<int, Entry> replies_;
  int total_ = 0;
};

// The i-th call of a mixed workload, and what its reply must be.
struct Call {
  std::string text;
  bool ok;
};

Call call_number(int i) {
  switch (i % 5) {
    case 0:
      return {message("get_app_version"), true};
    case 1:
      return {message("update_status", {"KEY_" + std::to_string(i), std::to_string(i)}), true};
    case 2:
      return {message("get_latest_updates"), true};
    case 3:
      return {message("drop_bone", {i}), true};
    default:
      return {message("no_such_operation"), false};
  }
}

void expect_settled_once(ReplyLog& log) {
  const auto replies = log.replies();
  ASSERT_EQ(replies.size(), static_cast<size_t>(kCalls));
  for (const auto& [id, entry] : replies) {
    EXPECT_EQ(entry.count, 1) << "call " << id;
    EXPECT_EQ(entry.ok, call_number(id).ok) << "call " << id << ": " << entry.payload;
  }
}

TEST(BridgeConcurrency, ParallelCallsEachSettleExactlyOnce) {
  ApiHarness h;
  std::mutex threads_mutex;
  std::vector<std::thread> threads;
  // Real threads that the test can join, so a late second reply would be seen.
  const Bridge bridge{h.api, all_operations(), [&](std::function<void()> work) {
                        std::lock_guard lock(threads_mutex);
                        threads.emplace_back(std::move(work));
                      }};
  ReplyLog log;
  // Messages arrive from several threads at once, as the toolkit may deliver them.
  std::vector<std::thread> senders;
  for (int s = 0; s < 4; ++s) {
    senders.emplace_back([&, s] {
      for (int i = s; i < kCalls; i += 4) bridge.handle(call_number(i).text, log.reply_for(i));
    });
  }
  for (auto& sender : senders) sender.join();
  EXPECT_TRUE(log.wait_for_total(kCalls, std::chrono::seconds(10)));
  {
    std::lock_guard lock(threads_mutex);
    for (auto& thread : threads) thread.join();
  }
  expect_settled_once(log);

  // Every status write landed and every bone reached the page once.
  const Json status = h.api.get_latest_updates()["status"];
  std::vector<std::string> bones;
  for (int i = 0; i < kCalls; ++i) {
    if (i % 5 == 1) {
      EXPECT_EQ(status.value("KEY_" + std::to_string(i), ""), std::to_string(i));
    }
    if (i % 5 == 3) bones.push_back("dropBone(" + std::to_string(i) + ")");
  }
  auto scripts = h.window->scripts();
  std::sort(scripts.begin(), scripts.end());
  std::sort(bones.begin(), bones.end());
  EXPECT_EQ(scripts, bones);
}

TEST(BridgeConcurrency, DetachedThreadsSettleEveryCall) {
  // Lives past the test: detached threads may still be unwinding.
  static ApiHarness* h = new ApiHarness();
  static const Bridge* bridge = new Bridge(h->api, all_operations());
  static ReplyLog* log = new ReplyLog();
  for (int i = 0; i < kCalls; ++i) bridge->handle(call_number(i).text, log->reply_for(i));
  ASSERT_TRUE(log->wait_for_total(kCalls, std::chrono::seconds(10)));
  expect_settled_once(*log);
}

TEST(BridgeConcurrency, StatusReadersSeeWholeSnapshotsWhileWritersWrite) {
  ApiHarness h;
  const Bridge bridge{h.api, all_operations(), testing::run_inline};
  std::vector<std::thread> threads;
  for (int w = 0; w < 3; ++w) {
    threads.emplace_back([&, w] {
      for (int n = 0; n < 300; ++n) {
        bridge.handle(
            message("update_status", {"FOUND_STATUS", "writer " + std::to_string(w) + " step " + std::to_string(n)}),
            [](bool, std::string) {});
      }
    });
  }
  std::atomic<int> bad{0};
  for (int r = 0; r < 3; ++r) {
    threads.emplace_back([&] {
      for (int n = 0; n < 300; ++n) {
        bridge.handle(message("get_latest_updates"), [&](bool ok, std::string payload) {
          const Json reply = Json::parse(payload, nullptr, false);
          const std::string found = ok && reply.is_object() ? reply["status"].value("FOUND_STATUS", "") : "";
          if (found != "..." && found.rfind("writer ", 0) != 0) ++bad;
        });
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(bad.load(), 0);
}

}  // namespace
}  // namespace brindlo
