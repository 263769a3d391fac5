#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "core/cancel_signal.h"
#include "core/json.h"
#include "core/status_sink.h"
#include "library/date_filter.h"
#include "library/listing.h"
#include "library/media_item.h"

namespace brindlo {

class GoProPlus;

// Which media a run fetches: the library listed once per download folder and
// kept in a cache file there, then filtered by capture date, less what the
// folder's archives hold already.
class MediaCatalogue {
 public:
  using Clock = std::function<std::chrono::system_clock::time_point()>;
  MediaCatalogue(StatusSink& status, const CancelSignal& cancel, Clock clock);

  // The folder's media list, each item once: read from its cache, or listed
  // and cached. Nothing when the listing was cancelled. Sets the incomplete
  // notice when fewer items are listed than the service reported. Throws
  // ListingFailed and SignInExpired as their names say, and for a cache that
  // cannot be read or written.
  std::optional<MediaList> media_list(const GoProPlus& client, const std::filesystem::path& folder);

  // What a run takes from the list: the items no archive holds (`held`),
  // within the date filter when there is one, at most max_zips × per_page.
  // Throws std::invalid_argument for a capture time that is not a timestamp.
  std::vector<MediaItem> select(const MediaList& list, long long per_page, long long max_zips, const Json& date_filter,
                                const std::unordered_set<std::string>& held) const;

  // The date filter's range as of today; nothing when there is no filter.
  std::optional<DateRange> range_of(const Json& date_filter) const;

  // The bridge operation: the folder's next run lists the library afresh.
  void refresh_media_list(const std::string& path);

 private:
  StatusSink& status_;
  LibraryListing listing_;
  Clock clock_;
};

// The items of the list within the range (the list is newest first, so the
// walk stops at the first older item), or all without a range, less those in
// `held`; at most `take`. Throws std::invalid_argument for a capture time that
// is not a timestamp.
std::vector<MediaItem> select_media(const std::vector<MediaItem>& media, const std::optional<DateRange>& range,
                                    const std::unordered_set<std::string>& held, long long take);

}  // namespace brindlo
