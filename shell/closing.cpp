/*
 * Takes a close of the main window from the first question to the closed window. A close wanted by
 * the user or the program goes through ask(), which tells the page and, with no run going, starts
 * a timer thread; quit_app or that timer then sets quitting_ and ends in finish(). The mutex
 * guards the flags and the timer's thread object, and the links are called outside it.
 */
#include "shell/closing.h"

#include "core/log.h"

namespace brindlo {

Closing::Closing(Links links, std::chrono::milliseconds save_limit, std::chrono::milliseconds run_limit)
    : links_(std::move(links)), save_limit_(save_limit), run_limit_(run_limit) {}

Closing::~Closing() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
  if (timer_.joinable()) timer_.join();
}

bool Closing::close_requested() {
  {
    std::lock_guard lock(mutex_);
    if (quitting_) return true;
  }
  ask();
  return false;
}

void Closing::request_close() {
  {
    std::lock_guard lock(mutex_);
    if (quitting_) return;
  }
  ask();
}

void Closing::ask() {
  const bool running = links_.running();
  links_.page.onCloseRequested(running);
  // A page that cannot answer must not keep an idle program open; a running
  // one waits for the user's answer.
  if (!running) close_later();
}

void Closing::close_later() {
  std::thread finished;
  {
    std::lock_guard lock(mutex_);
    if (timer_waiting_) return;
    timer_waiting_ = true;
    // The earlier timer has stopped waiting but may still need the mutex to set quitting_, so it
    // is joined only after the lock is released. Assigning over a joinable thread would end the
    // program.
    finished = std::move(timer_);
    timer_ = std::thread([this] {
      bool close = false;
      {
        std::unique_lock waiting(mutex_);
        // False from wait_for means save_limit_ passed with neither flag set; only then may the
        // timer close.
        close = !changed_.wait_for(waiting, save_limit_, [this] { return stopping_ || quitting_; });
        timer_waiting_ = false;
      }
      // A run that began meanwhile is asked about at the next close.
      if (!close || links_.running()) return;
      {
        std::lock_guard closing(mutex_);
        quitting_ = true;
      }
      log::info("The page did not answer the close in time; closing.");
      finish(false);
    });
  }
  if (finished.joinable()) finished.join();
}

void Closing::quit_app() {
  {
    std::lock_guard lock(mutex_);
    quitting_ = true;
  }
  changed_.notify_all();
  // Read before the cancel, since before_close must be told whether this close stops a run.
  const bool running = links_.running();
  links_.cancel_run();
  if (!links_.wait_for_run(run_limit_)) log::warning("The download run did not end in time; quitting anyway.");
  finish(running);
}

void Closing::finish(bool stopping_run) {
  if (links_.before_close && !links_.before_close(stopping_run)) {
    std::lock_guard lock(mutex_);
    // The window stays, so the next close must ask the page again.
    quitting_ = false;
    return;
  }
  links_.close_window();
}

}  // namespace brindlo
