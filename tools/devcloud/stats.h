#pragma once

#include "tools/devcloud/endpoint.h"

#include <array>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace devcloud {

struct RequestRecord {
  Endpoint endpoint = Endpoint::media_user;
  std::string method;
  std::string target;  // path and query as sent
  std::vector<std::pair<std::string, std::string>> headers;
  int status = 0;

  // The first header of that name (any case), or empty.
  std::string header(std::string_view name) const;
};

// Counters tests read; thread-safe.
class Stats {
 public:
  void record(RequestRecord r);
  std::uint64_t count(Endpoint e) const;
  std::optional<RequestRecord> last() const;
  std::optional<RequestRecord> last(Endpoint e) const;
  void reset();

 private:
  mutable std::mutex mutex_;
  std::array<std::uint64_t, kEndpointCount> counts_{};
  std::array<std::optional<RequestRecord>, kEndpointCount> last_by_endpoint_;
  std::optional<RequestRecord> last_;
};

}  // namespace devcloud
