#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "shell/closing.h"

namespace brindlo {
namespace {

using namespace std::chrono_literals;

// Close requests from the UI thread, a quit from a bridge thread and the
// timer of an unanswered close all at once: the window is closed, the run is
// told to stop, and every later request lets the close through.
TEST(ClosingConcurrency, RequestsQuitsAndTheTimerMeetSafely) {
  for (int round = 0; round < 20; ++round) {
    std::atomic<int> scripts{0};
    std::atomic<int> closes{0};
    std::atomic<int> cancels{0};
    std::atomic<bool> running{round % 2 == 0};
    Page page([&scripts](std::string) { ++scripts; });
    {
      Closing closing({page,
                       [&running] { return running.load(); },
                       [&cancels, &running] {
                         ++cancels;
                         running = false;
                       },
                       [](std::chrono::milliseconds) { return true; },
                       [&closes] { ++closes; },
                       {}},
                      1ms, 50ms);
      // One request reaches the page before the race: which thread comes
      // first after that is the scheduler's choice.
      closing.close_requested();
      std::vector<std::thread> threads;
      for (int i = 0; i < 4; ++i) {
        threads.emplace_back([&closing] {
          for (int k = 0; k < 50; ++k) closing.close_requested();
        });
      }
      threads.emplace_back([&closing] {
        std::this_thread::sleep_for(1ms);
        closing.quit_app();
      });
      for (auto& thread : threads) thread.join();
      EXPECT_TRUE(closing.close_requested());
    }
    EXPECT_GE(closes.load(), 1);
    EXPECT_EQ(cancels.load(), 1);
    EXPECT_GE(scripts.load(), 1);
  }
}

}  // namespace
}  // namespace brindlo
