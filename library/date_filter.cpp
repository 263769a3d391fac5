/*
 * Turns the page's date filter into a range of calendar days and timestamps into the day they were
 * taken. Both rest on the same strict day parser, which reads fixed-width digits and then checks
 * that the day exists. A filter that cannot be used yields no range, whereas a bad timestamp
 * throws. The ranges include both their first and last day.
 */
#include "library/date_filter.h"

#include <charconv>
#include <stdexcept>
#include <string>

#include "core/log.h"

namespace brindlo {
namespace {

// Reads exactly `count` digits. The loop is needed because from_chars alone would take a minus
// sign, or read "1x" as 1 and report success.
bool digits(std::string_view text, size_t from, size_t count, int& value) {
  if (from + count > text.size()) return false;
  for (size_t i = from; i < from + count; ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
  }
  return std::from_chars(text.data() + from, text.data() + from + count, value).ec == std::errc();
}

std::optional<Day> make_day(int year, int month, int day) {
  const std::chrono::year_month_day date{std::chrono::year(year), std::chrono::month(static_cast<unsigned>(month)),
                                         std::chrono::day(static_cast<unsigned>(day))};
  // year_month_day can hold a day that does not exist; converted unchecked, 30 February 2023 would
  // become 2 March.
  if (!date.ok()) return std::nullopt;
  return Day(date);
}

// HH:MM[:SS[.fraction]]; the text from `at` on.
bool valid_time(std::string_view text, size_t& at) {
  // Moves `at` past what it reads, so that valid_offset() goes on from there. In
  // "2024-05-01T12:30:15.25Z" it goes from 11 to 16 after the minutes, 19 after the seconds and 22
  // after the fraction, where the "Z" stands.
  int hour = 0, minute = 0, second = 0;
  if (!digits(text, at, 2, hour) || text.size() <= at + 2 || text[at + 2] != ':' || !digits(text, at + 3, 2, minute))
    return false;
  at += 5;
  if (at < text.size() && text[at] == ':') {
    if (!digits(text, at + 1, 2, second)) return false;
    at += 3;
    if (at < text.size() && (text[at] == '.' || text[at] == ',')) {
      const size_t start = ++at;
      while (at < text.size() && text[at] >= '0' && text[at] <= '9') ++at;
      // A point or comma needs at least one digit after it.
      if (at == start) return false;
    }
  }
  // The ranges are checked last, for all parts at once; 24:00 and a leap second written as 60 are
  // refused.
  return hour < 24 && minute < 60 && second < 60;
}

// Takes "Z", "+02", "+0200" and "+02:00", and nothing may follow them.
bool valid_offset(std::string_view text, size_t at) {
  if (at == text.size()) return true;  // no offset: taken as written
  if (text[at] == 'Z' || text[at] == 'z') return at + 1 == text.size();
  if (text[at] != '+' && text[at] != '-') return false;
  int hours = 0, minutes = 0;
  if (!digits(text, at + 1, 2, hours)) return false;
  size_t rest = at + 3;
  const bool colon = rest < text.size() && text[rest] == ':';
  if (colon) ++rest;
  // The text ends after the hours: "+02" passes, but "+02:" has a colon with no minutes and fails.
  if (rest == text.size()) return !colon && hours < 24;
  return digits(text, rest, 2, minutes) && rest + 2 == text.size() && hours < 24 && minutes < 60;
}

}  // namespace

std::optional<Day> parse_day(std::string_view text) {
  int year = 0, month = 0, day = 0;
  // The length test comes first, so the fixed positions after it lie within the text.
  if (text.size() != 10 || text[4] != '-' || text[7] != '-' || !digits(text, 0, 4, year) ||
      !digits(text, 5, 2, month) || !digits(text, 8, 2, day)) {
    return std::nullopt;
  }
  return make_day(year, month, day);
}

// "2024-05-01T23:30:00-08:00" gives 1 May, although it is already 2 May in UTC. The time and
// offset are checked but do not change the result.
Day capture_day(std::string_view timestamp) {
  const auto fail = [&]() -> Day {
    // At most 64 characters of the bad text go into the message.
    throw std::invalid_argument("not a valid capture time: " + std::string(timestamp.substr(0, 64)));
  };
  if (timestamp.size() < 10) return fail();
  const auto day = parse_day(timestamp.substr(0, 10));
  if (!day) return fail();
  size_t at = 10;
  // A date with no time after it is accepted as it is.
  if (at < timestamp.size()) {
    if (timestamp[at] != 'T' && timestamp[at] != 't' && timestamp[at] != ' ') return fail();
    ++at;
    if (!valid_time(timestamp, at) || !valid_offset(timestamp, at)) return fail();
  }
  // The calendar date in the offset the text carries is the date as written.
  return *day;
}

std::optional<DateRange> parse_date_filter(const Json& date_filter, Day today) {
  using namespace std::chrono;
  if (!date_filter.is_object()) return std::nullopt;
  // The type is tested as a string first, since asking for a string value where another kind is
  // stored would throw. Any other kind counts as no filter.
  const std::string type = date_filter.value("type", Json("")).is_string() ? date_filter.value("type", "") : "";
  const year_month_day date(today);
  if (type == "today") return DateRange{today, today};
  // Weekday subtraction counts from 0 to 6 days back to Monday: Wednesday 15 May 2024 and Sunday
  // 19 May 2024 both start at 13 May.
  if (type == "week") return DateRange{today - (weekday(today) - Monday), today};
  if (type == "month") return DateRange{Day(date.year() / date.month() / 1), today};
  if (type == "year") return DateRange{Day(date.year() / January / 1), today};
  if (type != "custom") return std::nullopt;

  const auto it = date_filter.find("range");
  if (it == date_filter.end() || !it->is_string() || it->get<std::string>().empty()) return std::nullopt;
  const std::string range = it->get<std::string>();
  const std::string separator = " to ";
  const size_t split = range.find(separator);
  // Both ends start as the whole text, so a single date without " to " becomes a range of one day.
  std::string first = range;
  std::string last = range;
  if (split != std::string::npos) {
    first = range.substr(0, split);
    last = range.substr(split + separator.size());
  }
  const auto start = parse_day(first);
  const auto end = parse_day(last);
  if (!start || !end || last.find(separator) != std::string::npos) {
    log::warning("Invalid custom date range format: " + range);
    // An unreadable range means no date limit at all, not an empty selection.
    return std::nullopt;
  }
  // The order of the two days is not checked; with the start after the end, select_media() finds
  // no day that fits.
  return DateRange{*start, *end};
}

}  // namespace brindlo
