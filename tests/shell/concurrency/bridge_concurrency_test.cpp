/*
 * Puts the bridge under many calls at once and checks that each gets exactly one reply, whether
 * work runs on threads the test owns or on the bridge's pool. Replies are gathered in a ReplyLog,
 * which a test waits on before it compares counts and results. Other tests hold calls at a gate to
 * see how many threads run them, fill a small WorkerPool until it refuses, and read the status
 * board while it is being written.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <map>
#include <memory>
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
  // The callback keeps a pointer to this log, so the log must outlive any call that may still
  // reply.
  platform::BridgeReply reply_for(int id) {
    return [this, id](bool ok, std::string payload) {
      {
        std::lock_guard lock(mutex_);
        // The first reply creates the entry. A second one overwrites the result but raises the
        // count, which is how a duplicate is noticed.
        auto& entry = replies_[id];
        ++entry.count;
        entry.ok = ok;
        entry.payload = std::move(payload);
        ++total_;
      }
      changed_.notify_all();
    };
  }

  // Returns false when the limit passes first. The total counts replies and not ids, so a
  // duplicate could stand in for a missing reply, and callers check the entries afterwards.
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

// Depends on i alone, so the expected result can be worked out again from the id. Call 8, for
// instance, has remainder 3 and sends drop_bone with 8.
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
  // A missing id shows up here, a doubled reply in the counts below.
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
                        // Several senders can start work at the same moment, and growing the
                        // vector is not thread-safe.
                        std::lock_guard lock(threads_mutex);
                        threads.emplace_back(std::move(work));
                      }};
  ReplyLog log;
  // Messages arrive from several threads at once, as the toolkit may deliver them.
  std::vector<std::thread> senders;
  for (int s = 0; s < 4; ++s) {
    senders.emplace_back([&, s] {
      // Sender s takes s, s + 4, s + 8 and so on, so the four share the 64 ids without overlap, 16
      // each.
      for (int i = s; i < kCalls; i += 4) bridge.handle(call_number(i).text, log.reply_for(i));
    });
  }
  for (auto& sender : senders) sender.join();
  EXPECT_TRUE(log.wait_for_total(kCalls, std::chrono::seconds(10)));
  {
    std::lock_guard lock(threads_mutex);
    // Joining lets any late second reply arrive before the counts are checked.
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
  // The threads finish in any order, so both lists are sorted before they are compared.
  std::sort(scripts.begin(), scripts.end());
  std::sort(bones.begin(), bones.end());
  EXPECT_EQ(scripts, bones);
}

TEST(BridgeConcurrency, ThePoolSettlesEveryCall) {
  // Lives past the test, as the program's bridge does.
  static ApiHarness* h = new ApiHarness();
  // Given no way of starting work, the bridge uses its own pool.
  static const Bridge* bridge = new Bridge(h->api, all_operations());
  static ReplyLog* log = new ReplyLog();
  for (int i = 0; i < kCalls; ++i) bridge->handle(call_number(i).text, log->reply_for(i));
  ASSERT_TRUE(log->wait_for_total(kCalls, std::chrono::seconds(10)));
  expect_settled_once(*log);
}

// TSan's runtime starts a thread of its own once the process is busy.
#if defined(__SANITIZE_THREAD__)
constexpr std::size_t kRuntimeThreads = 1;
#else
constexpr std::size_t kRuntimeThreads = 0;
#endif

// The threads of this process, as the OS counts them.
std::size_t thread_count() {
  // Linux keeps one entry in this folder for each thread of the process.
  std::size_t count = 0;

  for ([[maybe_unused]] const auto& task : std::filesystem::directory_iterator("/proc/self/task")) ++count;
  return count;
}

// Calls that block until the test lets them go, far more of them than the
// pool has threads: the rest wait their turn and every one settles.
TEST(BridgeConcurrency, AFloodOfBlockingCallsWaitsForAFewThreads) {
  constexpr int kFlood = 400;
  struct Gate {
    std::mutex mutex;
    std::condition_variable changed;
    bool open = false;
    int inside = 0;
    int most = 0;
  };
  const auto gate = std::make_shared<Gate>();
  OperationTable table;
  table.add("hold", 0, "waits until the test lets it go", [gate](Api&, const Args&) {
    std::unique_lock lock(gate->mutex);
    // Records the highest number of calls inside at once; the gate's mutex guards both counters.
    gate->most = std::max(gate->most, ++gate->inside);
    gate->changed.notify_all();
    // The time limit keeps a failed test from hanging for good.
    gate->changed.wait_for(lock, std::chrono::seconds(20), [&] { return gate->open; });
    --gate->inside;
    return Json(true);
  });
  ApiHarness h;
  ReplyLog log;
  const std::size_t before = thread_count();
  {
    // Lives in an inner block so that the pool is gone before the last thread count.
    const Bridge bridge{h.api, table};
    for (int i = 0; i < kFlood; ++i) bridge.handle(message("hold"), log.reply_for(i));
    {
      std::unique_lock lock(gate->mutex);
      EXPECT_TRUE(gate->changed.wait_for(lock, std::chrono::seconds(10),
                                         [&] { return gate->inside >= static_cast<int>(kBridgeThreads); }));
    }
    const std::size_t during = thread_count();
    // One thread per call would add 400 here.
    EXPECT_LE(during, before + kBridgeThreads + kRuntimeThreads) << "threads before the flood: " << before;
    {
      std::lock_guard lock(gate->mutex);
      gate->open = true;
    }
    gate->changed.notify_all();
    EXPECT_TRUE(log.wait_for_total(kFlood, std::chrono::seconds(20)));
  }
  // Equality says two things: all the pool's threads were in use together, and no more calls than
  // that ever ran at once.
  EXPECT_EQ(gate->most, static_cast<int>(kBridgeThreads));
  const auto replies = log.replies();
  ASSERT_EQ(replies.size(), static_cast<std::size_t>(kFlood));
  for (const auto& [id, entry] : replies) {
    EXPECT_EQ(entry.count, 1) << "call " << id;
    EXPECT_TRUE(entry.ok) << "call " << id << ": " << entry.payload;
  }
  EXPECT_LE(thread_count(), before + kRuntimeThreads) << "the pool's threads end with the bridge";
}

// Beyond its waiting room a pool refuses work at once (the bridge then
// rejects that call); what it took still runs.
TEST(BridgeConcurrency, APoolRefusesWorkBeyondItsWaitingRoom) {
  std::mutex mutex;
  std::condition_variable changed;
  bool open = false;
  bool started = false;
  std::atomic<int> ran{0};
  {
    // One thread, and room for two waiting pieces of work.
    WorkerPool pool(1, 2);
    pool.post([&] {
      std::unique_lock lock(mutex);
      started = true;
      changed.notify_all();
      changed.wait_for(lock, std::chrono::seconds(10), [&] { return open; });
      ++ran;
    });
    {
      std::unique_lock lock(mutex);
      // The first piece must have left the queue before more are posted. Still waiting, it would
      // take one of the two places, and the third post would already be refused.
      ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(10), [&] { return started; }));
    }
    pool.post([&] { ++ran; });
    pool.post([&] { ++ran; });
    EXPECT_THROW(pool.post([&] { ++ran; }), std::runtime_error);
    EXPECT_EQ(pool.threads(), 1U);
    {
      std::lock_guard lock(mutex);
      open = true;
    }
    changed.notify_all();
  }
  // Leaving the block destroys the pool, which must first finish what it accepted: the blocked
  // piece and the two waiting ones. A 4 would mean the refused one ran too.
  EXPECT_EQ(ran.load(), 3);
}

TEST(BridgeConcurrency, StatusReadersSeeWholeSnapshotsWhileWritersWrite) {
  ApiHarness h;
  // Work runs inside handle, so the parallelism comes from the six threads below and their
  // callbacks may use local variables.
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
          // Only the starting "..." or a writer's text is valid. A failed call or an unreadable
          // payload leaves the text empty and so counts as bad.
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
