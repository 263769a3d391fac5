#pragma once

// Runs a bound cpp-httplib server on a thread of its own.

#include <httplib.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <thread>

namespace brindlo::testing {

// Starts server.listen_after_bind() and returns once the server listens.
// httplib's stop() does nothing before that point: a server stopped while its
// thread has yet to run would keep that thread, and its join, waiting forever.
inline std::thread listen_in_background(httplib::Server& server) {
  const auto ended = std::make_shared<std::atomic<bool>>(false);
  std::thread thread([&server, ended] {
    server.listen_after_bind();
    *ended = true;
  });
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!server.is_running() && !*ended && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  if (*ended) {
    thread.join();
    throw std::runtime_error("the loopback server stopped listening at once");
  }
  if (!server.is_running()) {
    // Neither started nor ended: it could not be stopped or joined.
    std::fputs("the loopback server's thread did not start\n", stderr);
    std::abort();
  }
  return thread;
}

}  // namespace brindlo::testing
