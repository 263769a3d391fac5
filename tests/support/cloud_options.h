#pragma once

#include <chrono>
#include <cstdint>

#include "tools/devcloud/server.h"

namespace brindlo::testing {

// A simulated cloud for one test: a small library, and server time limits
// short enough that stopping it never waits long.
inline devcloud::ServerOptions quick_cloud(std::uint64_t items, std::uint64_t min_size, std::uint64_t max_size,
                                           std::uint64_t seed) {
  using namespace std::chrono_literals;
  devcloud::ServerOptions options;
  options.library.items = items;
  options.library.min_size = min_size;
  options.library.max_size = max_size;
  options.library.seed = seed;
  options.keep_alive = 1s;
  options.socket_timeout = 2s;
  options.max_stall = 5s;
  options.reset_drain = 1s;
  return options;
}

}  // namespace brindlo::testing
