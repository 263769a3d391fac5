#pragma once

#include <functional>
#include <map>
#include <stdexcept>
#include <string>
#include <string_view>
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
OperationTable all_operations();

// The table as the README lists it: one Markdown row per operation (test
// builds' own left out), with its most arguments and what it does.
std::string describe_operations(const OperationTable& table);

// Turns each page message into exactly one settled reply. Each call runs on a
// thread of its own; no exception leaves it.
class Bridge {
 public:
  using Spawn = std::function<void(std::function<void()>)>;
  static void detached_thread(std::function<void()> work);

  Bridge(Api& api, OperationTable table, Spawn spawn = detached_thread);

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
};

}  // namespace brindlo
