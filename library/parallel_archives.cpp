/*
 * Runs a loop on the caller's thread that fills the free streams with planned archives, then waits
 * for one stream to end and hands on its result before filling again. The first reason to stop
 * ends the taking and sets the streams' stop signal, yet the loop goes on until no stream is in
 * flight. An exception is held back until then and rethrown.
 */
#include "library/parallel_archives.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <map>
#include <memory>
#include <utility>

#include "library/archive_streams.h"

namespace brindlo {
namespace {

// Owned by both the loop's map and the stream's task, so it outlives whichever lets go first.
// bytes is atomic because the stream writes it while still_to_write() reads it.
struct Live {
  explicit Live(PlannedArchive a) : archive(std::move(a)) {}
  PlannedArchive archive;
  std::atomic<std::uint64_t> bytes{0};
};

}  // namespace

ParallelArchives::ParallelArchives(int at_once, const CancelSignal& cancel, Hooks hooks)
    : at_once_(at_once), cancel_(cancel), hooks_(std::move(hooks)) {}

ParallelArchives::Outcome ParallelArchives::run() {
  CancelSignal stop(&cancel_);
  Outcome outcome;
  std::exception_ptr failure;
  std::map<long long, std::shared_ptr<Live>> live;
  std::optional<PlannedArchive> waiting;
  bool taking = true;
  // The first reason wins; later calls change nothing.
  const auto halt = [&](Stop why) {
    if (!taking) return;
    taking = false;
    outcome.stop = why;
    stop.set();
  };
  // What the streams still have to write, as far as their estimates know.
  const auto still_to_write = [&] {
    double sum = 0;
    for (const auto& [index, l] : live) {
      const double whole = l->archive.estimate + l->archive.extra;
      // An archive of 980 with 1000 extra and 400 written counts 1580. One that outgrew its plan
      // counts 0, as a negative would hide what the others need.
      sum += std::max(0.0, whole - static_cast<double>(l->bytes.load()));
    }
    return sum;
  };
  {
    ArchiveStreams<FetchedArchive> streams(at_once_);
    for (;;) {
      while (taking && streams.has_room()) {
        if (cancel_.is_set()) {
          halt(Stop::cancelled);
          break;
        }
        try {
          // An archive that did not fit stays in waiting, so next() is not asked for another until
          // it is placed.
          if (!waiting) waiting = hooks_.next();
          if (!waiting) break;
          const auto free = static_cast<double>(hooks_.free_space());
          if (waiting->estimate + waiting->extra > free - still_to_write()) {
            if (streams.in_flight() > 0) break;  // room comes as they end
            outcome.no_room = std::exchange(waiting, std::nullopt);
            outcome.free = free;
            halt(Stop::no_room);
            break;
          }
          auto l = std::make_shared<Live>(*std::exchange(waiting, std::nullopt));
          // Entered and announced before the start, so no progress comes ahead of began().
          live[l->archive.index] = l;
          hooks_.began(l->archive);
          streams.start(l->archive.index, [this, l, &stop] {
            return hooks_.fetch(l->archive, stop, [this, l](std::uint64_t bytes) {
              l->bytes = bytes;
              hooks_.progress(l->archive, bytes);
            });
          });
        } catch (...) {
          failure = std::current_exception();
          halt(Stop::by_caller);
        }
      }
      if (streams.in_flight() == 0) break;
      // Every stream's end is taken, even after a stop: an archive it
      // finished is in the folder and must be recorded.
      long long index = 0;
      FetchedArchive result;
      try {
        std::tie(index, result) = streams.next_done();
      } catch (...) {
        if (!failure) failure = std::current_exception();
        halt(Stop::by_caller);
        continue;
      }
      const auto found = live.find(index);
      const std::shared_ptr<Live> l = found->second;
      live.erase(found);
      try {
        hooks_.ended(l->archive);
        const bool go_on = hooks_.finished(l->archive, result);
        // These come before the check of go_on: finished() may return false for the same ends, and
        // by_caller would then win.
        if (result.end == FetchedArchive::End::sign_in) halt(Stop::sign_in);
        if (result.end == FetchedArchive::End::disk_full) halt(Stop::disk_full);
        if (result.end == FetchedArchive::End::cancelled && cancel_.is_set()) halt(Stop::cancelled);
        if (!go_on) halt(Stop::by_caller);
      } catch (...) {
        if (!failure) failure = std::current_exception();
        halt(Stop::by_caller);
      }
    }
  }
  if (failure) std::rethrow_exception(failure);
  return outcome;
}

}  // namespace brindlo
