#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/cancel_signal.h"
#include "library/unpack.h"

namespace brindlo {

// One archive a run is about to make.
struct PlannedArchive {
  long long index = 0;   // 1 for the run's first
  long long number = 0;  // in its name
  std::string name;
  std::vector<std::string> ids;
  double estimate = 0;    // bytes the archive is expected to take
  double extra = 0;       // bytes it takes besides, unpacked
  std::size_t batch = 0;  // the caller's own
};

// How one stream ended.
struct FetchedArchive {
  enum class End {
    whole,      // the archive is in the folder under its name
    failed,     // every attempt failed; nothing of it is in the folder
    cancelled,  // the run was cancelled or stopped; nothing of it is in the folder
    sign_in,    // the cloud refused the sign-in
    disk_full,  // the disk filled; nothing of it is in the folder
  };
  End end = End::failed;
  std::uint64_t bytes = 0;
  std::vector<std::string> held = {};    // for a whole one: the ids it was checked to hold
  std::vector<UnpackEntry> unpack = {};  // and where each of them is in it
};

// Archives fetched up to `at_once` at a time. Streams only download; the
// caller's thread plans each archive, checks the free space, and takes each
// result (the record, the page, unpacking) one at a time, so the folder's
// record has one writer. An archive whose estimate does not fit beside what
// the streams still have to write waits for them; one that does not fit
// alone stops the run. A stream that fails leaves the others going; a
// refused sign-in, a full disk or a cancel stops them all, and the archives
// they had finished are still taken.
class ParallelArchives {
 public:
  struct Hooks {
    // The next archive to make, or none for now (asked again once a stream
    // ends). On the caller's thread.
    std::function<std::optional<PlannedArchive>()> next;
    // Downloads one archive, telling its bytes so far to `progress`. On a
    // stream's thread; `stop` is set when the run stops.
    std::function<FetchedArchive(const PlannedArchive&, const CancelSignal& stop,
                                 const std::function<void(std::uint64_t)>& progress)>
        fetch;
    // A stream began or ended, for the page. On the caller's thread.
    std::function<void(const PlannedArchive&)> began;
    std::function<void(const PlannedArchive&)> ended;
    // Bytes so far of a stream, from its own thread.
    std::function<void(const PlannedArchive&, std::uint64_t)> progress;
    // A result, on the caller's thread; false stops the run (no new streams,
    // the others cancelled).
    std::function<bool(const PlannedArchive&, const FetchedArchive&)> finished;
    std::function<std::uint64_t()> free_space;
  };

  // Why the run stopped taking archives.
  enum class Stop { done, cancelled, by_caller, sign_in, disk_full, no_room };
  struct Outcome {
    Stop stop = Stop::done;
    std::optional<PlannedArchive> no_room;  // the archive that did not fit
    double free = 0;                        // bytes free then
  };

  ParallelArchives(int at_once, const CancelSignal& cancel, Hooks hooks);

  // Runs until next() has nothing and every stream has ended, or the run
  // stops. Returns once every stream has ended.
  Outcome run();

 private:
  const int at_once_;
  const CancelSignal& cancel_;
  Hooks hooks_;
};

}  // namespace brindlo
