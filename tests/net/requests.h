#pragma once

// Requests for the tests, with only the fields a test is about.

#include <chrono>
#include <string>
#include <utility>

#include "net/http.h"

namespace brindlo::testing {

struct Limits {
  // Every test request ends by itself: a hang fails the case, it never
  // holds the suite.
  std::chrono::milliseconds timeout{10000};
  std::chrono::milliseconds stall_limit{0};
};

inline net::Request get(std::string url, Limits limits = {}, net::Fields headers = {}, net::Fields query = {}) {
  net::Request request;
  request.url = std::move(url);
  request.headers = std::move(headers);
  request.query = std::move(query);
  request.timeout = limits.timeout;
  request.stall_limit = limits.stall_limit;
  return request;
}

}  // namespace brindlo::testing
