/*
 * Carries calls from the page's JavaScript to the operations on Api and sends each result back as
 * JSON text. The functions made by page_script post a method name and its parameters; handle
 * passes the message to a worker, and run looks the method up in the table, calls its handler and
 * settles the page's promise. Handlers read their parameters through Args, whose type errors reach
 * the page as rejections, like other exceptions. Unless a Spawn is given, the work runs on a
 * bounded pool whose queue and counters share one mutex.
 */
#include "shell/bridge.h"

#include <exception>
#include <stdexcept>
#include <thread>
#include <utility>

#include "core/js.h"
#include "core/log.h"

namespace brindlo {

const Json& Args::value(size_t index) const {
  // One shared null stands in for a missing parameter, so a reference can be returned and the type
  // checks of the callers refuse it like a wrong value.
  static const Json null;
  return index < params_.size() ? params_[index] : null;
}

void Args::wrong(size_t index, const char* kind) {
  // Counts from one for the reader: index 0 is reported as parameter 1.
  throw BridgeError("expected parameter " + std::to_string(index + 1) + " to be " + kind);
}

std::string Args::text(size_t index) const {
  const Json& v = value(index);
  if (!v.is_string()) wrong(index, "a text");
  return v.get<std::string>();
}

bool Args::boolean(size_t index, bool fallback) const {
  if (!has(index)) return fallback;
  const Json& v = value(index);
  if (!v.is_boolean()) wrong(index, "a boolean");
  return v.get<bool>();
}

Json Args::object(size_t index) const {
  const Json& v = value(index);
  if (!v.is_object()) wrong(index, "an object");
  return v;
}

void OperationTable::add(std::string name, size_t max_args, std::string summary, Handler run) {
  // Adding a name a second time replaces the earlier operation.
  operations_[std::move(name)] = Operation{max_args, std::move(summary), std::move(run)};
}

const Operation* OperationTable::find(const std::string& name) const {
  const auto it = operations_.find(name);
  return it == operations_.end() ? nullptr : &it->second;
}

std::vector<std::string> OperationTable::names() const {
  std::vector<std::string> names;
  names.reserve(operations_.size());
  for (const auto& entry : operations_) names.push_back(entry.first);
  return names;
}

WorkerPool::WorkerPool(std::size_t max_threads, std::size_t max_waiting)
    : max_threads_(max_threads), max_waiting_(max_waiting) {}

WorkerPool::~WorkerPool() {
  std::vector<std::thread> threads;
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    // The threads are taken out under the lock but joined after it is released, because serve
    // needs the mutex to finish. Work already queued is still done before the joins return.
    threads.swap(threads_);
  }
  work_came_.notify_all();
  for (auto& thread : threads) thread.join();
}

void WorkerPool::post(std::function<void()> work) {
  {
    std::lock_guard lock(mutex_);
    // A full queue refuses the call at once; handle turns this exception into a rejection.
    if (waiting_.size() >= max_waiting_) throw std::runtime_error("too many calls are waiting");
    waiting_.push_back(std::move(work));
    // Grows only when the queued tasks outnumber the idle threads. With one idle thread a first
    // task makes none; a second one, queued before the first is taken, makes another thread, up to
    // the limit.
    if (waiting_.size() > idle_ && threads_.size() < max_threads_) {
      try {
        threads_.emplace_back([this] { serve(); });
      } catch (...) {
        // Those already made take it in turn; with none it would wait forever.
        if (threads_.empty()) {
          // The lock has been held since the push, so the last entry is still this task. Removing
          // it means a caller that sees the exception knows the work will not run.
          waiting_.pop_back();
          throw;
        }
      }
    }
  }
  work_came_.notify_one();
}

std::size_t WorkerPool::threads() const {
  std::lock_guard lock(mutex_);
  return threads_.size();
}

void WorkerPool::serve() {
  std::unique_lock lock(mutex_);
  for (;;) {
    // Counted under the mutex, as post compares this number with the queue's length.
    ++idle_;
    work_came_.wait(lock, [this] { return stopping_ || !waiting_.empty(); });
    --idle_;
    if (waiting_.empty()) return;  // stopping, and nothing left
    auto work = std::move(waiting_.front());
    waiting_.pop_front();
    // The task runs unlocked, so other threads can post and take work meanwhile.
    lock.unlock();
    try {
      // An exception leaving the thread's function would end the whole process, hence the catch
      // around it.
      work();
    } catch (...) {
      log::error("A bridge worker's task failed");
    }
    work = nullptr;  // what it holds goes before the lock is taken again
    lock.lock();
  }
}

std::string describe_operations(const OperationTable& table) {
  std::string text = "| operation | arguments | what it does |\n|---|---|---|\n";
  for (const auto& name : table.names()) {
    if (name.starts_with("test_")) continue;
    const Operation& operation = *table.find(name);
    text += "| `" + name + "` | " + std::to_string(operation.max_args) + " | " + operation.summary + " |\n";
  }
  return text;
}

Bridge::Bridge(Api& api, OperationTable table, Spawn spawn)
    : api_(api), table_(std::move(table)), spawn_(std::move(spawn)) {
  if (!spawn_) {
    pool_ = std::make_unique<WorkerPool>(kBridgeThreads, kBridgeWaiting);
    // The pool belongs to this Bridge through pool_, so a plain pointer is enough here.
    spawn_ = [pool = pool_.get()](std::function<void()> work) { pool->post(std::move(work)); };
  }
}

void Bridge::handle(std::string message, const platform::BridgeReply& reply) const {
  try {
    // The task owns its message and a copy of the reply, since it may run after handle has
    // returned. It also holds this Bridge, which must outlive the queued calls.
    spawn_([this, message = std::move(message), reply]() { run(message, reply); });
  } catch (const std::exception& error) {
    reply(false, std::string("the call could not be started: ") + error.what());
  }
}

void Bridge::run(const std::string& message, const platform::BridgeReply& settle) const {
  // Exactly one answer, and a failing transport cannot unwind this thread.
  bool answered = false;
  const auto reply = [&](bool ok, std::string payload) {
    // The flag is set before settle runs, so a delivery that throws still counts as the one
    // answer.
    if (std::exchange(answered, true)) return;
    try {
      settle(ok, std::move(payload));
    } catch (...) {
      log::error("A bridge answer could not be delivered");
    }
  };
  std::string method = "?";
  try {
    // Parsing without exceptions gives a discarded value for bad JSON, which the is_object test
    // then refuses.
    const Json envelope = Json::parse(message, nullptr, false);
    if (!envelope.is_object() || !envelope.contains("method") || !envelope["method"].is_string()) {
      throw BridgeError("malformed bridge message");
    }
    method = envelope["method"].get<std::string>();
    Json params = envelope.value("params", Json::array());
    if (!params.is_array()) throw BridgeError("malformed bridge message: params must be a list");

    const Operation* operation = table_.find(method);
    if (operation == nullptr) throw BridgeError("unknown operation: " + method);
    // Only a surplus is refused here; a missing parameter is left to the handler's reads through
    // Args.
    if (params.size() > operation->max_args) {
      throw BridgeError(method + " takes at most " + std::to_string(operation->max_args) + " arguments");
    }
    const Json result = operation->run(api_, Args(std::move(params)));
    // Invalid UTF-8 in a result, such as an odd file name, is replaced by a substitute character
    // instead of making dump throw.
    reply(true, result.dump(-1, ' ', false, Json::error_handler_t::replace));
  } catch (const std::exception& error) {
    log::error("Bridge call " + method + " failed: " + error.what());
    reply(false, error.what());
  } catch (...) {
    log::error("Bridge call " + method + " failed");
    reply(false, "the operation failed");
  }
}

// The table's names become functions on window.brindlo. The property itself cannot be reassigned
// by a script, but the object's members can, which is how isReady is set to true once the page has
// loaded.
std::string Bridge::page_script() const {
  // Runs before the page's own scripts on every load. Promises settle with
  // the operation's result, or reject with an Error carrying its message.
  return R"JS((post) => {
  let nextId = 0;
  const call = (method, ...params) => {
    const id = ++nextId;
    return post(JSON.stringify({ id, method, params })).then(
      (text) => JSON.parse(text),
      (failure) => {
        throw new Error(typeof failure === 'string' ? failure : (failure && failure.message) || String(failure));
      });
  };
  const bridge = { isReady: false, call };
  for (const name of )JS" +
         js::object(Json(table_.names())) + R"JS() {
    bridge[name] = (...params) => call(name, ...params);
  }
  Object.defineProperty(window, 'brindlo', { value: bridge, enumerable: true });
})JS";
}

}  // namespace brindlo
