#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

#include "shell/page.h"

namespace brindlo {

// Closing the main window: the page first saves what it holds and, during a
// run, asks the user; quitting cancels the run and gives it a moment to
// remove its unfinished archive before the window goes.
class Closing {
 public:
  struct Links {
    Page& page;
    std::function<bool()> running;                                // is a run going?
    std::function<void()> cancel_run;                             // tells it to stop
    std::function<bool(std::chrono::milliseconds)> wait_for_run;  // true once it has ended
    std::function<void()> close_window;                           // the main window, without asking
    // Runs just before the window closes, told whether the close stops a run;
    // false keeps the window open (what had to start there could not).
    std::function<bool(bool stopping_run)> before_close;
  };
  Closing(Links links, std::chrono::milliseconds save_limit, std::chrono::milliseconds run_limit);
  ~Closing();
  Closing(const Closing&) = delete;
  Closing& operator=(const Closing&) = delete;

  // The toolkit asks before the main window closes (UI thread): true lets it
  // close. Otherwise the page gets onCloseRequested and answers with
  // quit_app; without a run the window closes after save_limit anyway.
  bool close_requested();

  // A close the program itself wants (to install an update): asked and
  // carried out as the user's close is. Any thread but the UI thread.
  void request_close();

  // The bridge operation: stops a run, waits for it at most run_limit, and
  // closes the main window.
  void quit_app();

 private:
  void ask();
  void close_later();
  // Closes the window unless before_close refuses; then quitting ends.
  void finish(bool stopping_run);

  Links links_;
  const std::chrono::milliseconds save_limit_;
  const std::chrono::milliseconds run_limit_;
  std::mutex mutex_;
  std::condition_variable changed_;
  bool quitting_ = false;
  bool stopping_ = false;
  bool timer_waiting_ = false;
  std::thread timer_;
};

}  // namespace brindlo
