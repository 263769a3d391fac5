#include "library/run_loop.h"

#include <algorithm>
#include <climits>
#include <stdexcept>
#include <system_error>
#include <unordered_set>

#include "core/log.h"
#include "core/messages.h"
#include "gopro/gopro_plus.h"
#include "library/archive_names.h"
#include "platform/files.h"

namespace brindlo {
namespace {

std::vector<std::vector<MediaItem>> cut(const std::vector<MediaItem>& items, long long per_page) {
  std::vector<std::vector<MediaItem>> batches;
  const auto size = static_cast<std::size_t>(per_page);
  for (std::size_t at = 0; at < items.size(); at += size) {
    batches.emplace_back(items.begin() + static_cast<std::ptrdiff_t>(at),
                         items.begin() + static_cast<std::ptrdiff_t>(std::min(items.size(), at + size)));
  }
  return batches;
}

long long plus(long long a, long long b) {
  if (a > LLONG_MAX - b) throw std::invalid_argument("archive numbers are used up");
  return a + b;
}

}  // namespace

std::pair<std::string, std::string> planned_names(const std::string& base, long long last, long long archives) {
  const long long highest = last + archives;
  return {archive_name(base, last + 1, highest), archive_name(base, highest, highest)};
}

RunLoop::RunLoop(const RunRequest& request, FolderHoldings& holdings, const GoProPlus& client, RunPage& page,
                 StatusSink& status, const CancelSignal& cancel)
    : request_(request), holdings_(holdings), client_(client), page_(page), status_(status), cancel_(cancel) {}

void RunLoop::attempt(const Message& message) {
  status_.set("ATTEMPT_STATUS", message);
  last_attempt_ = message.text;
}

RunLoop::ArchiveResult RunLoop::fetch_archive(long long index, const std::string& name,
                                              const std::vector<MediaItem>& batch) {
  std::vector<std::string> ids;
  double size = 0;
  for (const MediaItem& item : batch) {
    ids.push_back(item.id);
    size += static_cast<double>(std::max(0LL, item.file_size));
  }
  status_.set("ZIP_NAME_STATUS", name);
  const double estimate = 0.98 * size;
  const auto room = static_cast<double>(platform::free_space(request_.folder));
  if (estimate > room) {
    attempt(msg::kNoSpace(index, megabytes(estimate), megabytes(room)));
    return {};
  }
  const std::filesystem::path file = request_.folder / name;
  bool ok = false;
  try {
    ok =
        client_.download_media_ids(ids, file, static_cast<int>(std::clamp(request_.retries, -1LL, 1000000LL)), estimate)
            .first;
  } catch (const SignInExpired&) {
    attempt(msg::kSignInExpired());
    return {};
  } catch (const std::system_error& error) {
    if (!platform::is_disk_full(error.code())) throw;
    log::error(std::string("Disk full: ") + error.what());
    attempt(msg::kDiskFull(index));
    return {};
  }
  if (!ok) {
    if (cancel_.is_set()) {
      attempt(msg::kCanceled());
      return {};
    }
    return {Fetched::transfer_failed, {}};
  }
  // Only what the archive is seen to hold counts as held.
  std::string why;
  const auto entries = read_archive_entries(file, &why);
  if (!entries) log::warning("The archive just made cannot be read: " + name + " (" + why + ")");
  const EntryMatcher matcher(batch);
  ArchiveResult result{Fetched::whole, entries ? held_ids(matcher, *entries) : std::vector<std::string>{}};
  std::error_code error;
  const auto bytes = std::filesystem::file_size(file, error);
  holdings_.add(name, result.held, error ? 0 : bytes);
  if (result.held.size() < batch.size()) {
    log::warning(name + " holds " + std::to_string(result.held.size()) + " of the " + std::to_string(batch.size()) +
                 " items asked for");
  }
  return result;
}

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
  const std::string& base = request_.base;
  const long long last = holdings_.last_number(base);
  auto batches = cut(selection, request_.per_page);
  long long total = static_cast<long long>(batches.size());
  long long highest = plus(last, total);
  check_base_name(base, highest, highest);
  status_.set("FOUND_STATUS", msg::kFound(selection.size(), total));
  long long number = last;
  for (int round = 0;; ++round) {
    std::vector<MediaItem> missing;
    for (std::size_t b = 0; b < batches.size(); ++b) {
      if (cancel_.is_set()) {
        attempt(msg::kCanceled());
        return finish(RunEnd::stopped, selection, number - last);
      }
      const std::vector<MediaItem>& batch = batches[b];
      const long long index = number + 1 - last;
      const ArchiveResult result = fetch_archive(index, archive_name(base, number + 1, highest), batch);
      if (result.how == Fetched::stopped) return finish(RunEnd::stopped, selection, number - last);
      if (result.how == Fetched::transfer_failed) {
        if (round == 0) {
          attempt(msg::kZipFailed(index));
          return finish(RunEnd::stopped, selection, number - last);
        }
        // Asking again for what the cloud keeps leaving out: the run ends
        // saying which items it could not get.
        return finish(RunEnd::items_missing, selection, number - last);
      }
      ++number;
      attempt(msg::kZipDone(index, total));
      page_.dropBone(number);
      const std::unordered_set<std::string> held(result.held.begin(), result.held.end());
      for (const MediaItem& item : batch) {
        if (!held.contains(item.id)) missing.push_back(item);
      }
    }
    if (missing.empty() || round == kMaxAsksAgain || cancel_.is_set()) break;
    log::info(std::to_string(missing.size()) + " items were left out; asking for them again");
    batches = cut(missing, request_.per_page);
    total = plus(total, static_cast<long long>(batches.size()));
    highest = plus(highest, static_cast<long long>(batches.size()));
    check_base_name(base, highest, highest);
  }
  if (cancel_.is_set()) return finish(RunEnd::stopped, selection, number - last);
  return finish(RunEnd::items_missing, selection, number - last);
}

}  // namespace brindlo
