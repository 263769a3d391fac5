#pragma once

#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace brindlo {

// Archive downloads on up to `at_once` threads of their own, while the
// caller's thread, the only one that touches the folder's record, takes each
// result as it comes. What a stream throws comes out of next_done().
template <class Result>
class ArchiveStreams {
 public:
  using Work = std::function<Result()>;

  explicit ArchiveStreams(int at_once) : at_once_(at_once < 1 ? 1 : at_once) {}
  ~ArchiveStreams() {
    for (auto& thread : threads_) {
      if (thread.joinable()) thread.join();
    }
  }
  ArchiveStreams(const ArchiveStreams&) = delete;
  ArchiveStreams& operator=(const ArchiveStreams&) = delete;

  int at_once() const { return at_once_; }
  int in_flight() const { return in_flight_; }
  bool has_room() const { return in_flight_ < at_once_; }

  // Starts `work` for archive `key` on a thread of its own.
  void start(long long key, Work work) {
    ++in_flight_;
    try {
      threads_.emplace_back([this, key, work = std::move(work)] {
        Done done{key, {}, nullptr};
        try {
          done.result = work();
        } catch (...) {
          done.failure = std::current_exception();
        }
        {
          std::lock_guard lock(mutex_);
          finished_.push_back(std::move(done));
        }
        changed_.notify_all();
      });
    } catch (...) {
      --in_flight_;
      throw;
    }
  }

  // Waits for a stream to end: its key and result. Only while in_flight() > 0.
  std::pair<long long, Result> next_done() {
    Done done;
    {
      std::unique_lock lock(mutex_);
      changed_.wait(lock, [this] { return !finished_.empty(); });
      done = std::move(finished_.front());
      finished_.pop_front();
    }
    --in_flight_;
    if (done.failure) std::rethrow_exception(done.failure);
    return {done.key, std::move(done.result)};
  }

 private:
  struct Done {
    long long key = 0;
    Result result{};
    std::exception_ptr failure;
  };

  const int at_once_;
  int in_flight_ = 0;  // the caller's thread alone counts
  std::vector<std::thread> threads_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<Done> finished_;
};

}  // namespace brindlo
