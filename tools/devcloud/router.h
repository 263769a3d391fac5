#pragma once

#include "tools/devcloud/endpoint.h"
#include "tools/devcloud/stats.h"

#include <httplib.h>

#include <functional>
#include <string>

namespace devcloud {

// The content type of every JSON answer.
inline constexpr const char* kJson = "application/json";

// Where each simulated service registers its routes; every request through it
// is counted and recorded.
class Router {
 public:
  using Handler = std::function<void(const httplib::Request&, httplib::Response&)>;

  using Log = std::function<void(const std::string& line)>;

  Router(httplib::Server& http, Stats& stats, Log log = nullptr) : http_(http), stats_(stats), log_(std::move(log)) {}

  void get(const std::string& pattern, Endpoint e, Handler h);
  void post(const std::string& pattern, Endpoint e, Handler h);

 private:
  Handler counted(Endpoint e, Handler h);

  httplib::Server& http_;
  Stats& stats_;
  Log log_;
};

// The request target with the values of token-like query parameters masked,
// fit for a log.
std::string loggable_target(const std::string& target);

}  // namespace devcloud
