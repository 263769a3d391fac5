/*
 * Tracks the archives being streamed and reports their joint progress. begin(), update() and end()
 * change the streams under the mutex, let due() fill a report there, and hand it to the callback
 * after unlocking, so a slow callback does not hold up the other streams. The time of the last
 * report is shared by all streams, so the interval limits updates as a whole; a begin or an end is
 * told regardless.
 */
#include "library/in_flight.h"

#include <algorithm>
#include <utility>

namespace brindlo {

InFlight::InFlight(Tell tell, std::chrono::milliseconds interval) : tell_(std::move(tell)), interval_(interval) {}

// Needs the mutex held and an empty report, since it adds to the sums. False means the interval
// has not passed and the report is untouched.
bool InFlight::due(bool now, Report& report) {
  const auto at = Clock::now();
  if (!now && at - last_told_ <= interval_) return false;
  last_told_ = at;
  for (const auto& [key, stream] : streams_) {
    const auto bytes = static_cast<double>(stream.bytes);
    report.current_bytes += bytes;
    report.total_bytes += stream.estimate;
    const double seconds = std::chrono::duration<double>(at - stream.since).count();
    // The total speed is the sum of each stream's average since its start; a stream with no time
    // behind it adds nothing, which avoids a division by zero.
    if (seconds > 0) report.bytes_per_second += bytes / seconds;
    // Capped because an estimate can be too low: 120 bytes of an estimated 100 show as 100
    // percent.
    const double percent = stream.estimate > 0 ? std::min(100.0, bytes / stream.estimate * 100.0) : 0;
    report.archives.push_back({{"number", stream.shown},
                               {"percent", percent},
                               {"current_mb", bytes / 1048576.0},
                               {"total_mb", stream.estimate / 1048576.0}});
  }
  // An archive without an estimate leaves the sum's total unknown.
  const bool all_estimated =
      std::all_of(streams_.begin(), streams_.end(), [](const auto& s) { return s.second.estimate > 0; });
  if (!all_estimated) report.total_bytes = 0;
  report.percent = report.total_bytes > 0 ? std::min(100.0, report.current_bytes / report.total_bytes * 100.0) : 0;
  return true;
}

void InFlight::begin(long long number, double estimated_bytes) {
  Report report;
  {
    std::lock_guard lock(mutex_);
    streams_[number] = {estimated_bytes, 0, Clock::now(), number};
    due(true, report);
  }
  tell_(report);
}

void InFlight::update(long long number, std::uint64_t bytes) {
  Report report;
  {
    std::lock_guard lock(mutex_);
    const auto found = streams_.find(number);
    if (found == streams_.end()) return;
    // A count that falls restarts the clock, or the new attempt's few bytes would be averaged over
    // the old attempt's time too.
    if (bytes < found->second.bytes) found->second.since = Clock::now();  // a new attempt
    found->second.bytes = bytes;
    // The bytes are stored already, so a skipped report loses nothing; the next one includes them.
    if (!due(false, report)) return;
  }
  tell_(report);
}

void InFlight::end(long long number, std::optional<long long> as_number) {
  // The page keeps what an archive last said as its size: it hears the
  // final count before the archive leaves the list.
  Report last;
  Report after;
  {
    std::lock_guard lock(mutex_);
    const auto ending = streams_.find(number);
    if (ending == streams_.end()) return;
    if (as_number) {
      for (auto& [key, stream] : streams_) {
        // Swaps the shown numbers so that no two streams show the same one: if stream 5 ends as 4
        // while stream 4 runs, stream 4 shows 5 from then on. The map keys stay, so updates still
        // find their streams.
        if (key != number && stream.shown == *as_number) stream.shown = ending->second.shown;
      }
      ending->second.shown = *as_number;
    }
    // Both reports are made under one lock, so they differ only by the ended stream and the time
    // passed.
    due(true, last);
    streams_.erase(ending);
    due(true, after);
  }
  tell_(last);
  tell_(after);
}

}  // namespace brindlo
