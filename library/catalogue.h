#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "shell/json.h"

namespace brindlo {

using Day = std::chrono::sys_days;

struct DateRange {
  Day start;
  Day end;
};

// The capture-date filter of a download request, for a given today (UTC).
// Nothing when there is no usable filter.
std::optional<DateRange> parse_date_filter(const Json& date_filter, Day today);

// The calendar date of an ISO 8601 timestamp in the offset it carries ("Z"
// for UTC). Throws std::invalid_argument for text that is not a timestamp.
Day capture_day(std::string_view timestamp);

// An item's file_size as a whole number: a number or numeric text; absent,
// null or anything else counts as 0.
long long media_file_size(const Json& item);

// Strict YYYY-MM-DD of a real calendar day.
std::optional<Day> parse_day(std::string_view text);

// What a run needs of one media item. The cache keeps the items whole; this
// is all that is read back.
struct MediaItem {
  std::string id;                          // passed back verbatim
  long long file_size = 0;                 // absent, null or not a number: 0
  std::optional<std::string> captured_at;  // none when absent, null or empty
};

MediaItem media_item(const Json& item);

struct MediaList {
  long long total = 0;
  std::vector<MediaItem> items;
};

// Reads a media cache file. Throws when it is not JSON or lacks total_items
// or media.
MediaList load_media_cache(const std::filesystem::path& file);

// The stretch of the media list a run takes: the items captured within the
// range (the list is newest first, so the walk stops at the first older
// item), or without a range the items after `skip`, at most `take`. Throws
// std::invalid_argument for a capture time that is not a timestamp.
std::vector<MediaItem> select_media(const std::vector<MediaItem>& media, const std::optional<DateRange>& range,
                                    long long skip, long long take);

}  // namespace brindlo
