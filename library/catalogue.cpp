#include "library/catalogue.h"
#include "core/messages.h"

#include <algorithm>
#include <climits>
#include <system_error>

namespace brindlo {

MediaCatalogue::MediaCatalogue(StatusSink& status, const CancelSignal& cancel, Clock clock)
    : status_(status), cancel_(cancel), clock_(std::move(clock)) {}

std::vector<MediaItem> select_media(const std::vector<MediaItem>& media, const std::optional<DateRange>& range,
                                    long long skip, long long take) {
  std::vector<MediaItem> selected;
  if (range) {
    for (const auto& item : media) {
      if (!item.captured_at) continue;  // no capture time: passed over
      const Day day = capture_day(*item.captured_at);
      if (day < range->start) break;  // newest first: the rest are older still
      if (day <= range->end) selected.push_back(item);
    }
    return selected;
  }
  const auto size = static_cast<long long>(media.size());
  const long long from = std::clamp(skip, 0LL, size);
  const long long to = from + std::min(std::max(take, 0LL), size - from);
  selected.assign(media.begin() + from, media.begin() + to);
  return selected;
}

std::vector<MediaItem> select_missing(const std::vector<MediaItem>& media, const std::unordered_set<std::string>& done,
                                      long long take) {
  std::vector<MediaItem> selected;
  for (const auto& item : media) {
    if (static_cast<long long>(selected.size()) >= take) break;
    if (!done.contains(item.id)) selected.push_back(item);
  }
  return selected;
}

std::vector<MediaItem> MediaCatalogue::select(const MediaList& list, long long per_page, long long start_page,
                                              long long max_zips_to_scan, const Json& date_filter,
                                              const std::unordered_set<std::string>* done) const {
  const auto today = std::chrono::floor<std::chrono::days>(clock_());
  const auto range = parse_date_filter(date_filter, today);
  // Numbers from the page can be huge; a product past the range means "all".
  const auto times = [](long long a, long long b) {
    long long product = 0;
    return __builtin_mul_overflow(a, b, &product) ? (a < 0) != (b < 0) ? LLONG_MIN : LLONG_MAX : product;
  };
  if (!range && done != nullptr) return select_missing(list.items, *done, times(max_zips_to_scan, per_page));
  return select_media(list.items, range, times(start_page - 1, per_page), times(max_zips_to_scan, per_page));
}

std::pair<std::vector<MediaItem>, long long> MediaCatalogue::_get_media_and_total_count(
    const GoProPlus& client, const std::filesystem::path& folder, long long per_page, long long start_page,
    long long max_zips_to_scan, const Json& date_filter, const std::unordered_set<std::string>* done) {
  const auto cache = media_cache_file(folder);
  MediaList list;
  std::error_code error;
  if (std::filesystem::exists(cache, error)) {
    list = load_media_cache(cache);
    status_.set("FOUND_STATUS", msg::kCacheLoaded());
  } else {
    const auto listed = list_library(client);
    if (!listed) return {{}, 0};
    list = save_media_cache(cache, *listed);
    status_.set("FOUND_STATUS", msg::kCached());
  }
  const auto listed = static_cast<long long>(list.items.size());
  if (list.total > listed) {
    status_.set("LIST_STATUS", msg::kListIncomplete(listed, list.total));
  }

  return {select(list, per_page, start_page, max_zips_to_scan, date_filter, done), list.total};
}

}  // namespace brindlo
