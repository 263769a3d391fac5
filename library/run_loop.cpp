/*
 * Carries a selection of media items through to archives in the folder: it cuts them into batches,
 * supplies the hooks that ParallelArchives calls, and sums up what is still not held. Each
 * finished archive is put in place, read back, recorded in the holdings and then unpacked if
 * asked. Items an archive turned out not to hold are planned again as a further round once the
 * current one has ended. Planning and results run on the caller's thread and share run()'s locals
 * without a lock.
 */
#include "library/run_loop.h"

#include <algorithm>
#include <chrono>
#include <climits>
#include <deque>
#include <numeric>
#include <optional>
#include <stdexcept>
#include <system_error>
#include <unordered_set>

#include "core/log.h"
#include "core/messages.h"
#include "library/archive_entries.h"
#include "library/archive_names.h"
#include "library/entry_matcher.h"
#include "library/in_flight.h"
#include "library/parallel_archives.h"
#include "library/unpacked_record.h"
#include "platform/files.h"
#include "platform/path_text.h"

namespace brindlo {
namespace {

// Several archives at once reach the page at most this often.
constexpr std::chrono::milliseconds kInFlightInterval{200};

// per_page must be above 0, or `at` would not advance. The last batch takes what remains: 250
// items at 100 a page give 100, 100 and 50, and no items give no batches.
std::vector<std::vector<MediaItem>> cut(const std::vector<MediaItem>& items, long long per_page) {
  std::vector<std::vector<MediaItem>> batches;
  const auto size = static_cast<std::size_t>(per_page);
  for (std::size_t at = 0; at < items.size(); at += size) {
    batches.emplace_back(items.begin() + static_cast<std::ptrdiff_t>(at),
                         items.begin() + static_cast<std::ptrdiff_t>(std::min(items.size(), at + size)));
  }
  return batches;
}

// Throws instead of overflowing. b must not be negative, as LLONG_MAX - b would itself overflow;
// the callers pass counts of batches.
long long plus(long long a, long long b) {
  if (a > LLONG_MAX - b) throw std::invalid_argument("archive numbers are used up");
  return a + b;
}

// An unknown size is 0 in the item and a negative one counts as 0, so the sum can fall short of
// the real size.
double bytes_of(const std::vector<MediaItem>& batch) {
  double size = 0;
  for (const MediaItem& item : batch) size += static_cast<double>(std::max(0LL, item.file_size));
  return size;
}

}  // namespace

// With last 7 and 5 archives these are the names for numbers 8 and 12, each formed with 12 as the
// highest.
std::pair<std::string, std::string> planned_names(const std::string& base, long long last, long long archives) {
  const long long highest = last + archives;
  return {archive_name(base, last + 1, highest), archive_name(base, highest, highest)};
}

std::filesystem::path incoming_folder(const std::filesystem::path& folder) { return folder / ".brindlo-incoming"; }

// Gives a text only for the two stops that concern disk space. For the others the caller takes the
// empty result as leave to go on.
std::optional<Message> unpack_room_text(UnpackOutcome::Stop stop, long long number, std::uint64_t needed,
                                        std::uint64_t free) {
  if (stop == UnpackOutcome::Stop::disk_full) return msg::kUnpackDiskFull(number);
  if (stop == UnpackOutcome::Stop::no_room) {
    return msg::kUnpackNoSpace(number, megabytes(static_cast<double>(needed)), megabytes(static_cast<double>(free)));
  }
  return std::nullopt;
}

RunLoop::RunLoop(const RunRequest& request, FolderHoldings& holdings, std::string cookie, const GoProLinks& links,
                 RunPage& page, StatusSink& status, const CancelSignal& cancel)
    : request_(request),
      holdings_(holdings),
      cookie_(std::move(cookie)),
      links_(links),
      page_(page),
      status_(status),
      cancel_(cancel) {}

void RunLoop::attempt(const Message& message) {
  status_.set("ATTEMPT_STATUS", message);
  last_attempt_ = message.text;
}

// What was fetched is judged from the holdings, not from this run's archives, so items held from
// before count too. `end` matters only when it is stopped; otherwise the missing items decide: 10
// selected with 8 held gives items_missing and 2 in not_fetched. A stopped run keeps the last
// message shown, so the caller sets its own before calling.
RunOutcome RunLoop::finish(RunEnd end, const std::vector<MediaItem>& selection, long long archives) {
  RunOutcome outcome;
  outcome.end = end;
  outcome.requested = static_cast<long long>(selection.size());
  outcome.archives = archives;
  for (const MediaItem& item : selection) {
    if (!holdings_.held().contains(item.id)) outcome.not_fetched.push_back(item);
  }
  if (end == RunEnd::stopped) {
    if (outcome.not_fetched.empty()) outcome.end = RunEnd::all_in_folder;  // a cancel after the last archive
  } else {
    outcome.end = outcome.not_fetched.empty() ? RunEnd::all_in_folder : RunEnd::items_missing;
    if (outcome.end == RunEnd::all_in_folder) {
      attempt(msg::kAllDone(archives));
    } else {
      Json files = Json::array();
      for (const MediaItem& item : outcome.not_fetched) {
        files.push_back(
            {{"filename", item.filename}, {"captured_at", item.captured_at ? Json(*item.captured_at) : Json()}});
      }
      // The list first: the page shows it once it reads the final status.
      page_.showMissingFiles(files);
      attempt(msg::kFilesMissing(outcome.not_fetched.size(), selection.size()));
    }
  }
  outcome.status = last_attempt_;
  return outcome;
}

RunOutcome RunLoop::run(const std::vector<MediaItem>& selection) {
  namespace fs = std::filesystem;
  const std::string& base = request_.base;
  const bool several = request_.archives_at_once > 1;
  const long long last = holdings_.last_number(base);
  // Clamped before the narrowing, so that a huge request cannot wrap in an int.
  const int retries = static_cast<int>(std::clamp(request_.retries, -1LL, 1000000LL));

  std::vector<std::vector<MediaItem>> batches;  // every batch of the run, by PlannedArchive::batch
  std::deque<std::size_t> queue;                // those not yet begun
  long long total = 0;                          // archives planned
  long long highest = last;                     // "{count}": the highest number planned
  // Adds one round of batches to the run. The base name is checked each time because highest has
  // grown.
  const auto plan = [&](const std::vector<MediaItem>& items) {
    auto more = cut(items, request_.per_page);
    const auto added = static_cast<long long>(more.size());
    total = plus(total, added);
    highest = plus(highest, added);
    check_base_name(base, highest, highest);
    std::vector<std::size_t> order(more.size());
    // These are the places the new batches will have, so this must come before they are appended:
    // with 4 there already, 2 more get 4 and 5.
    std::iota(order.begin(), order.end(), batches.size());
    for (auto& batch : more) batches.push_back(std::move(batch));
    // With several at once the largest begin first, so the last to end are
    // small and the streams end close together.
    if (several) {
      // Stable, so batches of equal size keep the selection's order. Sizes of 3, 9 and 5 GB begin
      // as 9, 5, 3.
      std::stable_sort(order.begin(), order.end(),
                       [&](std::size_t a, std::size_t b) { return bytes_of(batches[a]) > bytes_of(batches[b]); });
    }
    queue.insert(queue.end(), order.begin(), order.end());
  };
  plan(selection);
  status_.set("FOUND_STATUS", msg::kFound(selection.size(), total));

  // One at a time, an archive streams in under the number it will keep;
  // several stream in beside the folder and take theirs as they complete.
  const fs::path incoming = several ? incoming_folder(request_.folder) : request_.folder;
  if (several) fs::create_directories(incoming);
  long long number = last;  // the highest written
  long long begun = 0;
  int round = 0;
  int of_round = 0;  // archives of this round not yet ended
  std::vector<MediaItem> missing;
  std::optional<Message> stop_text;
  const bool unpacking = request_.after_download != AfterDownload::keep_zips;
  UnpackedRecord unpacked = unpacking ? UnpackedRecord::load(request_.folder) : UnpackedRecord{};
  bool given_up = false;  // an archive of items asked for again failed

  InFlight in_flight(
      [this](const InFlight::Report& r) {
        page_.updateArchivesInFlight(r.archives);
        page_.updateProgressBar(r.percent, megabytes(r.current_bytes),
                                r.total_bytes > 0 ? megabytes(r.total_bytes) : "N/A", megabytes(r.bytes_per_second));
      },
      kInFlightInterval);
  ParallelArchives::Hooks hooks;
  hooks.next = [&]() -> std::optional<PlannedArchive> {
    // Returning none does not end the run while streams are in flight: ParallelArchives asks again
    // after one ends, and by then finished() has lowered of_round and added to missing.
    if (queue.empty()) {
      // Asking again for what the cloud left out, once the round has ended.
      if (of_round > 0 || missing.empty() || round == kMaxAsksAgain) return std::nullopt;
      ++round;
      log::info(std::to_string(missing.size()) + " items were left out; asking for them again");
      plan(missing);
      missing.clear();
    }
    PlannedArchive a;
    a.batch = queue.front();
    queue.pop_front();
    a.index = ++begun;
    // With last 7 the third to begin is 10 here, but becomes 8 if it completes first. No two
    // archives of a run share this number, so it can name the file in incoming and key in_flight.
    a.number = last + a.index;  // the page's, until it completes
    a.name = archive_name(base, a.number, highest);
    for (const MediaItem& item : batches[a.batch]) a.ids.push_back(item.id);
    // For items of 1000 MB the estimate is 980 MB, and unpacking adds 1000 MB, so 1980 MB must be
    // free beyond what other streams still have to write.
    a.estimate = 0.98 * bytes_of(batches[a.batch]);
    if (unpacking) a.extra = bytes_of(batches[a.batch]);  // the files beside it
    ++of_round;
    status_.set("ZIP_NAME_STATUS", a.name);
    return a;
  };
  // Runs on a stream's thread, so it takes the ids from the plan and leaves queue, batches and the
  // counters to the caller's thread.
  hooks.fetch = [&](const PlannedArchive& a, const CancelSignal& stop,
                    const std::function<void(std::uint64_t)>& progress) -> FetchedArchive {
    // One client per stream: a client is used by one thread.
    GoProLinks links = links_;
    links.cancel = &stop;
    // With one at a time the on_bytes already in links_ stays in use.
    if (several) links.on_bytes = progress;
    const GoProPlus client(cookie_, std::move(links));
    try {
      const auto [ok, bytes] =
          client.download_media_ids(a.ids, incoming / platform::path_from_utf8(a.name), retries, a.estimate);
      if (ok) return {FetchedArchive::End::whole, bytes};
      // A download that gives up after a stop counts as cancelled, so it brings no failure text of
      // its own.
      return {stop.is_set() ? FetchedArchive::End::cancelled : FetchedArchive::End::failed, 0};
    } catch (const SignInExpired&) {
      return {FetchedArchive::End::sign_in, 0};
    } catch (const std::system_error& error) {
      if (!platform::is_disk_full(error.code())) throw;
      log::error(std::string("Disk full: ") + error.what());
      return {FetchedArchive::End::disk_full, 0};
    }
  };
  // The page hears of an archive leaving the list in finished(), once its
  // number is known.
  hooks.ended = [](const PlannedArchive&) {};
  if (several) {
    hooks.began = [&](const PlannedArchive& a) { in_flight.begin(a.number, a.estimate); };
    hooks.progress = [&](const PlannedArchive& a, std::uint64_t bytes) { in_flight.update(a.number, bytes); };
  } else {
    hooks.began = [](const PlannedArchive&) {};
    hooks.progress = [](const PlannedArchive&, std::uint64_t) {};
  }
  // The first text stays, so streams that end badly after a stop do not replace the reason for it.
  const auto stop_with = [&](const Message& message) {
    if (!stop_text) stop_text = message;
  };
  // Takes one result at a time; false makes ParallelArchives stop. A cancelled stream returns
  // true, leaving that decision to ParallelArchives, which looks at the cancel signal itself.
  hooks.finished = [&](const PlannedArchive& a, const FetchedArchive& fetched) {
    --of_round;
    const std::vector<MediaItem>& batch = batches[a.batch];
    if (several && fetched.end != FetchedArchive::End::whole) in_flight.end(a.number);
    switch (fetched.end) {
      case FetchedArchive::End::whole:
        break;
      case FetchedArchive::End::failed:
        // The streams in flight go on and are recorded; no new one begins.
        if (round == 0) {
          stop_with(msg::kZipFailed(a.index));
        } else {
          given_up = true;  // the run ends saying which items it could not get
        }
        return false;
      case FetchedArchive::End::disk_full:
        stop_with(msg::kDiskFull(a.index));
        return false;
      case FetchedArchive::End::sign_in:
        stop_with(msg::kSignInExpired());
        return false;
      case FetchedArchive::End::cancelled:
        return true;
    }
    // The archive takes the next number as it completes.
    const std::string name = archive_name(base, number + 1, highest);
    const fs::path file = request_.folder / platform::path_from_utf8(name);
    std::vector<std::string> held;
    std::vector<UnpackEntry> to_unpack;
    try {
      // With one at a time both paths are the same and nothing is moved. highest cannot have
      // changed since the name was planned, as a new round waits until this one has no archive
      // left.
      if (incoming / platform::path_from_utf8(a.name) != file) {
        platform::rename_file(incoming / platform::path_from_utf8(a.name), file);
        platform::flush_folder(request_.folder);
      }
      // Only what the archive is seen to hold counts as held.
      std::string why;
      // An unreadable archive is still recorded, with no items held. Its whole batch then goes to
      // missing and can be asked for again.
      const auto entries = read_archive_entries(file, &why);
      if (!entries) log::warning("The archive just made cannot be read: " + name + " (" + why + ")");
      if (entries) {
        for (const auto& [item, entry] : EntryMatcher(batch).pairs(*entries)) {
          held.push_back(batch[item].id);
          to_unpack.push_back({(*entries)[entry].name, batch[item].id, batch[item].filename, batch[item].captured_at});
        }
      }
      std::error_code size_error;
      const auto bytes = fs::file_size(file, size_error);
      // number goes up only after this succeeds, so an archive that could not be recorded uses up
      // no number.
      holdings_.add(name, held, size_error ? 0 : bytes);
    } catch (const std::system_error& error) {
      // An archive the record cannot hold goes, so the folder says no more
      // than the record.
      if (!platform::is_disk_full(error.code())) throw;
      log::error(std::string("Disk full: ") + error.what());
      // The failure may have come before or after the rename, so both places are cleared.
      platform::remove_file(incoming / platform::path_from_utf8(a.name));
      platform::remove_file(file);
      if (several) in_flight.end(a.number);
      stop_with(msg::kDiskFull(a.index));
      return false;
    }
    if (several) in_flight.end(a.number, number + 1);
    ++number;
    attempt(msg::kZipDone(number - last, total));
    page_.dropBone(number);
    if (held.size() < batch.size()) {
      log::warning(name + " holds " + std::to_string(held.size()) + " of the " + std::to_string(batch.size()) +
                   " items asked for");
    }
    const std::unordered_set<std::string> in_it(held.begin(), held.end());
    // Only next() uses missing, for a further round. If the run stops first, finish() works from
    // the holdings instead.
    for (const MediaItem& item : batch) {
      if (!in_it.contains(item.id)) missing.push_back(item);
    }
    if (!unpacking || to_unpack.empty()) return true;
    // The archive is recorded first: whatever befalls the unpacking, the
    // folder holds its items.
    const UnpackOutcome out =
        unpack_finished_archive(request_.folder, name, to_unpack, request_.after_download, unpacked, cancel_);
    if (out.stop == UnpackOutcome::Stop::damaged)
      log::warning("An entry of " + name + " does not match its CRC; the archive is kept");
    const auto full = unpack_room_text(out.stop, number, out.needed, out.free);
    if (!full) return true;
    stop_with(*full);
    return false;
  };
  hooks.free_space = [&] { return platform::free_space(request_.folder); };

  // The hooks refer to locals of this function, which holds good because run() returns only once
  // every stream has ended.
  const auto outcome = ParallelArchives(request_.archives_at_once, cancel_, std::move(hooks)).run();
  if (several) {
    std::error_code ignored;
    fs::remove(incoming, ignored);  // when empty
  }
  const long long written = number - last;
  // finished() sets no text for a cancel or an archive without room, so theirs is set here. The
  // other stops go on to stop_text and given_up below.
  switch (outcome.stop) {
    case ParallelArchives::Stop::cancelled:
      attempt(msg::kCanceled());
      return finish(RunEnd::stopped, selection, written);
    case ParallelArchives::Stop::no_room:
      attempt(msg::kNoSpace(outcome.no_room->index, megabytes(outcome.no_room->estimate + outcome.no_room->extra),
                            megabytes(outcome.free)));
      return finish(RunEnd::stopped, selection, written);
    case ParallelArchives::Stop::done:
    case ParallelArchives::Stop::by_caller:
    case ParallelArchives::Stop::sign_in:
    case ParallelArchives::Stop::disk_full:
      break;
  }
  // Looked at before given_up: after an archive of a later round failed, a stream still in flight
  // may have ended on a full disk or a refused sign-in, and that text is the one to show.
  if (stop_text) {
    attempt(*stop_text);
    return finish(RunEnd::stopped, selection, written);
  }
  if (given_up) return finish(RunEnd::items_missing, selection, written);
  if (cancel_.is_set()) return finish(RunEnd::stopped, selection, written);
  // items_missing is only a starting value here; finish() turns it into all_in_folder when nothing
  // is missing.
  return finish(RunEnd::items_missing, selection, written);
}

}  // namespace brindlo
