#pragma once

#include <curl/curl.h>

#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <string>

namespace devcloud::test {

struct FetchOptions {
  std::optional<std::string> cookie;
  std::chrono::milliseconds timeout{20'000};
  // When set, the body goes here instead of into Reply::body.
  std::function<void(const char*, std::size_t)> on_data;
};

struct Reply {
  CURLcode code = CURLE_OK;
  long status = 0;
  long os_errno = 0;
  std::string body;
  std::map<std::string, std::string> headers;  // lower-case names
  double seconds = 0;

  bool has_header(const std::string& name) const { return headers.count(name) != 0; }
};

// One GET the way the app makes it (libcurl, the app's Accept and User-Agent).
Reply fetch(const std::string& url, const FetchOptions& options = {});

}  // namespace devcloud::test
