#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "core/json.h"
#include "platform/toolkit.h"

namespace brindlo {

class Api;

// A call the bridge refuses; its message goes to the page's rejected promise.
struct BridgeError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// The arguments of one call as the page passed them. Accessors name the
// parameter they reject, counting from 1. A missing or null argument takes the
// operation's default where it has one.
class Args {
 public:
  explicit Args(Json params) : params_(std::move(params)) {}

  size_t size() const { return params_.size(); }
  bool has(size_t index) const { return index < params_.size() && !params_[index].is_null(); }
  const Json& value(size_t index) const;  // null when missing
  std::string text(size_t index) const;
  bool boolean(size_t index, bool fallback) const;
  Json object(size_t index) const;

 private:
  [[noreturn]] static void wrong(size_t index, const char* kind);
  Json params_;
};

using Handler = std::function<Json(Api&, const Args&)>;

struct Operation {
  size_t max_args = 0;
  std::string summary;  // what it does, for the list in the README
  Handler run;
};

// The operations the page may reach, by name. Anything else is refused.
class OperationTable {
 public:
  void add(std::string name, size_t max_args, std::string summary, Handler run);
  const Operation* find(const std::string& name) const;
  std::vector<std::string> names() const;

 private:
  std::map<std::string, Operation, std::less<>> operations_;
};

// Every operation the page can call: the shell's and each subsystem's own.
// Without `self_update` (no version feed or no update key) the update
// operations are left out, so the page offers no update at all.
OperationTable all_operations(bool self_update = true);

// The table as the README lists it: one Markdown row per operation (test
// builds' own left out), with its most arguments and what it does.
std::string describe_operations(const OperationTable& table);

// At most `max_threads` threads, made as work comes and kept; work beyond
// them waits its turn, and beyond `max_waiting` waiting ones post() refuses.
class WorkerPool {
 public:
  WorkerPool(std::size_t max_threads, std::size_t max_waiting);
  // Runs what is still waiting, then joins every thread.
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  // Any thread. Throws when the work cannot be taken: too much is waiting, or
  // no thread exists and none can be made.
  void post(std::function<void()> work);
  std::size_t threads() const;

 private:
  void serve();

  const std::size_t max_threads_;
  const std::size_t max_waiting_;
  mutable std::mutex mutex_;
  std::condition_variable work_came_;
  std::deque<std::function<void()>> waiting_;
  std::vector<std::thread> threads_;
  std::size_t idle_ = 0;
  bool stopping_ = false;
};

// Operations may block on the network, a dialog or a short wait, so a flood of
// messages queues behind a few threads instead of making one each.
inline constexpr std::size_t kBridgeThreads = 16;
inline constexpr std::size_t kBridgeWaiting = 4096;

// Turns each page message into exactly one settled reply. Calls run on the
// bridge's pool of threads; no exception leaves one.
class Bridge {
 public:
  using Spawn = std::function<void(std::function<void()>)>;

  // Without `spawn`, calls run on a WorkerPool of kBridgeThreads.
  Bridge(Api& api, OperationTable table, Spawn spawn = {});

  // Any thread; returns at once.
  void handle(std::string message, const platform::BridgeReply& reply) const;

  // The page script that builds `window.brindlo` on the toolkit's transport.
  std::string page_script() const;

  // The work of one message, on the calling thread.
  void run(const std::string& message, const platform::BridgeReply& settle) const;

 private:
  Api& api_;
  OperationTable table_;
  Spawn spawn_;
  std::unique_ptr<WorkerPool> pool_;  // last: its threads use the members above
};

}  // namespace brindlo
