#pragma once

#include <chrono>
#include <optional>
#include <string_view>

#include "core/json.h"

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

// Strict YYYY-MM-DD of a real calendar day.
std::optional<Day> parse_day(std::string_view text);

}  // namespace brindlo
