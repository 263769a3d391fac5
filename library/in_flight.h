#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>

#include "core/json.h"

namespace brindlo {

// The archives being downloaded at once, summed for the page: one progress
// for the whole of them and each one's own, at most once per interval plus
// whenever one begins or ends. Streams report from their own threads; the
// page is told outside the lock.
class InFlight {
 public:
  // What the page is told: the summed figures, and the archives in flight as
  // [{"number", "percent", "current_mb", "total_mb"}].
  struct Report {
    double percent = 0;
    double current_bytes = 0;
    double total_bytes = 0;  // 0: not known
    double bytes_per_second = 0;
    Json archives = Json::array();
  };
  using Tell = std::function<void(const Report&)>;

  InFlight(Tell tell, std::chrono::milliseconds interval);

  void begin(long long number, double estimated_bytes);
  // Bytes of this attempt so far; a new attempt starts again from 0.
  void update(long long number, std::uint64_t bytes);
  // The stream leaves the list; a whole archive leaves under the number it
  // took, and a stream still shown under that number goes on under this
  // one's, so the page's numbers stay distinct. `number` is always the one
  // given to begin().
  void end(long long number, std::optional<long long> as_number = std::nullopt);

 private:
  using Clock = std::chrono::steady_clock;
  struct Stream {
    double estimate = 0;
    std::uint64_t bytes = 0;
    Clock::time_point since;
    long long shown = 0;  // the number the page sees
  };
  // The report, when one is due; under the lock.
  bool due(bool now, Report& report);

  const Tell tell_;
  const std::chrono::milliseconds interval_;
  std::mutex mutex_;
  std::map<long long, Stream> streams_;
  Clock::time_point last_told_{};
};

}  // namespace brindlo
