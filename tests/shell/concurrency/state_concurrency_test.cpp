/*
 * Runs several threads against one `StatusBoard` and one `Locked` value to show that readers get
 * whole copies and that no edit is lost. Writers store long texts that can be rebuilt from the
 * numbers inside them, so a reader can check a copy without knowing which write it caught. Threads
 * count mismatches in atomics, and the totals are compared once they are joined.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "core/locked.h"
#include "shell/status_board.h"

namespace brindlo {
namespace {

// A value a writer stores: long enough that a torn copy could not pass for one.
std::string written_value(int writer, int step) {
  return "writer-" + std::to_string(writer) + "-step-" + std::to_string(step) + std::string(64, 'x');
}

// Parses the writer and step back out of the text, builds the expected text again and compares all
// of it. The idle text "..." comes from no writer, so it passes on its own.
bool is_whole_value(const Json& value) {
  if (!value.is_string()) return false;
  const auto text = value.get<std::string>();
  if (text == "...") return true;
  const auto step = text.find("-step-");
  if (text.rfind("writer-", 0) != 0 || step == std::string::npos) return false;
  const int writer = std::stoi(text.substr(7, step - 7));
  // Parsing stops at the padding: "15xxx" gives 15, and in base ten "0xxx" gives 0.
  const int number = std::stoi(text.substr(step + 6));
  return text == written_value(writer, number);
}

TEST(StatusBoardConcurrency, ReadersNeverSeeATornCopy) {
  StatusBoard board;
  constexpr int kSteps = 2000;
  std::atomic<int> writers_left{3};
  std::atomic<int> problems{0};
  std::vector<std::thread> threads;
  for (int w = 0; w < 3; ++w) {
    threads.emplace_back([&, w] {
      const char* keys[] = {"FOUND_STATUS", "ZIP_NAME_STATUS", "ATTEMPT_STATUS"};
      for (int n = 0; n < kSteps; ++n) {
        // Writers start on different keys and rotate: writer 1 at step 4 stores under keys[2].
        board.set(keys[(w + n) % 3], written_value(w, n));
        // New keys appear while readers copy; a reset now and then idles all.
        if (n % 100 == 0) board.set("EXTRA_" + std::to_string(w) + "_" + std::to_string(n), written_value(w, n));
        if (w == 0 && n % 250 == 0) board.reset();
      }
      --writers_left;
    });
  }
  for (int r = 0; r < 3; ++r) {
    threads.emplace_back([&] {
      // Kept per reader: a later snapshot may be larger but not smaller, even across a reset.
      size_t last_size = 0;
      // Bounded: keeps reading until the writers finish, at most this many times.
      for (int n = 0; n < 200000 && writers_left.load() > 0; ++n) {
        const Json snapshot = board.snapshot();
        auto it = snapshot.begin();
        // The size test must come first, because the iterator steps after it need three entries.
        if (snapshot.size() < 3 || it.key() != "FOUND_STATUS" || (++it).key() != "ZIP_NAME_STATUS" ||
            (++it).key() != "ATTEMPT_STATUS" || snapshot.size() < last_size) {
          ++problems;
        }
        last_size = snapshot.size();
        for (const auto& item : snapshot.items()) {
          if (!is_whole_value(item.value())) ++problems;
        }
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(problems.load(), 0);
  // Each writer adds 2000 / 100 = 20 extra keys, so 3 + 60 = 63 remain; the resets drop none.
  EXPECT_EQ(board.snapshot().size(), 3U + 3U * (kSteps / 100));
}

TEST(LockedConcurrency, EditsAreNeverLost) {
  Locked<long> counter{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      // The read and the write happen inside one `with` call; a separate `get` and `set` could
      // lose increments.
      for (int n = 0; n < 5000; ++n) counter.with([](long& value) { ++value; });
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(counter.get(), 8 * 5000);
  // `with` hands back the callable's result, here 80000.
  EXPECT_EQ(counter.with([](long& value) { return value * 2; }), 2L * 8 * 5000);
}

TEST(LockedConcurrency, ReadersGetWholeValues) {
  // Starts with a whole value, so a read before the first write passes too.
  Locked<std::string> text{written_value(0, 0)};
  std::atomic<int> torn{0};
  std::vector<std::thread> threads;
  for (int w = 0; w < 2; ++w) {
    threads.emplace_back([&, w] {
      for (int n = 0; n < 5000; ++n) text.set(written_value(w, n));
    });
  }
  for (int r = 0; r < 2; ++r) {
    threads.emplace_back([&] {
      for (int n = 0; n < 5000; ++n) {
        if (!is_whole_value(text.get())) ++torn;
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(torn.load(), 0);
}

}  // namespace
}  // namespace brindlo
