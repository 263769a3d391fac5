/*
 * Decides which media items a run takes. The list comes from the folder's cache file when there is
 * one, otherwise from a fresh listing that is then cached, and it is freed of repeats before use.
 * Selection walks that list once, applying the date range, the ids already held and the limit on
 * the number of items. Removing the cache file is what makes the next call list again.
 */
#include "library/catalogue.h"

#include <algorithm>
#include <climits>
#include <system_error>

#include "core/messages.h"
#include "library/media_cache.h"

namespace brindlo {

MediaCatalogue::MediaCatalogue(StatusSink& status, const CancelSignal& cancel, Clock clock)
    : status_(status), listing_(status, cancel), clock_(std::move(clock)) {}

// With a range of 10 to 12 May and items of 13, 12, 11 and 9 May, the 13th is skipped, the 12th
// and 11th are taken and the 9th ends the walk. A `take` of zero or less selects nothing.
std::vector<MediaItem> select_media(const std::vector<MediaItem>& media, const std::optional<DateRange>& range,
                                    const std::unordered_set<std::string>& held, long long take) {
  std::vector<MediaItem> selected;
  for (const auto& item : media) {
    if (static_cast<long long>(selected.size()) >= take) break;
    if (range) {
      if (!item.captured_at) continue;  // no capture time: passed over
      const Day day = capture_day(*item.captured_at);
      if (day < range->start) break;  // newest first: the rest are older still
      if (day > range->end) continue;
    }
    // Held items do not count towards `take`, so a later run with the same limit moves on to the
    // next items.
    if (!held.contains(item.id)) selected.push_back(item);
  }
  return selected;
}

std::optional<DateRange> MediaCatalogue::range_of(const Json& date_filter) const {
  // The system clock counts in UTC, so "today" turns at midnight UTC, not at local midnight.
  return parse_date_filter(date_filter, std::chrono::floor<std::chrono::days>(clock_()));
}

std::vector<MediaItem> MediaCatalogue::select(const MediaList& list, long long per_page, long long max_zips,
                                              const Json& date_filter,
                                              const std::unordered_set<std::string>& held) const {
  // Numbers from the page can be huge; a product past the range means "all".
  long long take = 0;
  // Three archives of 50 items give a take of 150.
  if (__builtin_mul_overflow(max_zips, per_page, &take)) take = LLONG_MAX;
  return select_media(list.items, range_of(date_filter), held, take);
}

std::optional<MediaList> MediaCatalogue::media_list(const GoProPlus& client, const std::filesystem::path& folder) {
  const auto cache = media_cache_file(folder);
  MediaList list;
  std::error_code error;
  if (std::filesystem::exists(cache, error)) {
    list = load_media_cache(cache);
    status_.set("FOUND_STATUS", msg::kCacheLoaded());
  } else {
    const auto listed = listing_.list(client);
    // Leaves before anything is saved, so a cancelled listing never becomes the folder's cache.
    if (!listed) return std::nullopt;
    list = save_media_cache(cache, *listed);
    status_.set("FOUND_STATUS", msg::kCached());
  }
  // Comes before the count, or repeated items would hide a shortfall: 120 reported and 118
  // different items listed must raise the notice.
  drop_repeats(list);
  const auto listed = static_cast<long long>(list.items.size());
  if (list.total > listed) {
    status_.set("LIST_STATUS", msg::kListIncomplete(listed, list.total));
  }
  return list;
}

void MediaCatalogue::refresh_media_list(const std::string& path) {
  std::error_code error;
  const auto cache = media_cache_file(path);
  // Only a regular file is removed, so a directory of that name stays.
  if (!path.empty() && std::filesystem::is_regular_file(cache, error)) std::filesystem::remove(cache, error);
  status_.set("FOUND_STATUS", msg::kCacheCleared());
}

}  // namespace brindlo
