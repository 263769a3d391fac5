#pragma once

#include "tools/devcloud/byte_source.h"
#include "tools/devcloud/faults.h"

#include <httplib.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>

namespace devcloud {

// Lets long waits inside a response end as soon as the server stops.
class Lifeline {
 public:
  // False when the server began stopping before the time was up.
  bool wait_until(std::chrono::steady_clock::time_point t);
  bool wait_for(std::chrono::nanoseconds d) { return wait_until(std::chrono::steady_clock::now() + d); }
  void stop();
  bool stopping() const;

 private:
  mutable std::mutex mutex_;
  std::condition_variable cv_;
  bool stopping_ = false;
};

struct TransferLimits {
  std::chrono::milliseconds max_stall;
  // How long a reset waits for sent bytes to reach the client first.
  std::chrono::milliseconds reset_drain;
};

// Serves body through res with the plan's faults. The body is read in place
// while it is sent.
void send_body(const httplib::Request& req, httplib::Response& res, std::shared_ptr<const ByteSource> body,
               const std::string& content_type, const StreamPlan& plan, Lifeline& lifeline,
               const TransferLimits& limits);

}  // namespace devcloud
