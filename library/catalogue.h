#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "core/cancel_signal.h"
#include "core/json.h"
#include "core/status_sink.h"
#include "library/date_filter.h"
#include "library/media_item.h"

namespace brindlo {

class GoProPlus;

// The listing failed before it had listed anything; no cache was written.
struct ListingFailed : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Which media a run fetches: the library listed once per download folder and
// kept in a cache file there, then filtered by capture date or sliced past
// the archives already made.
class MediaCatalogue {
 public:
  using Clock = std::function<std::chrono::system_clock::time_point()>;
  MediaCatalogue(StatusSink& status, const CancelSignal& cancel, Clock clock);

  // (the selected items in order, the library total) for a run in `folder`.
  // Without a date filter, `done` (when given) holds the ids the folder's
  // archives hold already: the run takes the items not among them, in list
  // order, rather than slicing past start_page. Throws ListingFailed and
  // SignInExpired as their names say, and for a cache that cannot be read or
  // written and for a capture time that is not a timestamp.
  std::pair<std::vector<MediaItem>, long long> _get_media_and_total_count(
      const GoProPlus& client, const std::filesystem::path& folder, long long per_page, long long start_page,
      long long max_zips_to_scan, const Json& date_filter, const std::unordered_set<std::string>* done = nullptr);

  // The stretch a run takes from a list already made: filtered by the date
  // filter, or sliced past the archives already made.
  std::vector<MediaItem> select(const MediaList& list, long long per_page, long long start_page,
                                long long max_zips_to_scan, const Json& date_filter,
                                const std::unordered_set<std::string>* done = nullptr) const;

  // The bridge operation: the folder's next run lists the library afresh.
  void refresh_media_list(const std::string& path);

 private:
  // The whole library as the service returns it, as cache file text; nothing
  // when cancelled.
  std::optional<std::string> list_library(const GoProPlus& client);

  StatusSink& status_;
  const CancelSignal& cancel_;
  Clock clock_;
};

// The cache file of a download folder.
std::filesystem::path media_cache_file(const std::filesystem::path& folder);

// Reads a media cache file. Throws when it is not JSON or lacks total_items
// or media.
MediaList load_media_cache(const std::filesystem::path& file);

// Writes the cache text and reads it back the way a later run will.
MediaList save_media_cache(const std::filesystem::path& file, const std::string& text);

// The stretch of the media list a run takes: the items captured within the
// range (the list is newest first, so the walk stops at the first older
// item), or without a range the items after `skip`, at most `take`. Throws
// std::invalid_argument for a capture time that is not a timestamp.
std::vector<MediaItem> select_media(const std::vector<MediaItem>& media, const std::optional<DateRange>& range,
                                    long long skip, long long take);

// At most `take` items of the list whose ids are not in `done`, in list order.
std::vector<MediaItem> select_missing(const std::vector<MediaItem>& media, const std::unordered_set<std::string>& done,
                                      long long take);

}  // namespace brindlo
