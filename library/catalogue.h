#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <utility>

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

// The stretch of the media list a run takes: the items captured within the
// range (the list is newest first, so the walk stops at the first older
// item), or without a range the items after `skip`, at most `take`.
Json select_media(const Json& media, const std::optional<DateRange>& range, long long skip, long long take);

}  // namespace brindlo
