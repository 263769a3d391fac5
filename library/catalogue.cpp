#include "library/catalogue.h"

#include <algorithm>
#include <charconv>
#include <climits>
#include <cmath>
#include <stdexcept>

#include "gopro/gopro_plus.h"
#include "shell/api.h"
#include "shell/log.h"

namespace brindlo {
namespace {

constexpr const char* kCacheFile = "gopro_media_cache.json";
constexpr int kListingPageSize = 100;
constexpr const char* kListingFields = "id,file_size,captured_at,filename";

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
  if (!date.ok()) return std::nullopt;
  return Day(date);
}

// HH:MM[:SS[.fraction]]; the text from `at` on.
bool valid_time(std::string_view text, size_t& at) {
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
      if (at == start) return false;
    }
  }
  return hour < 24 && minute < 60 && second < 60;
}

bool valid_offset(std::string_view text, size_t at) {
  if (at == text.size()) return true;  // no offset: taken as written
  if (text[at] == 'Z' || text[at] == 'z') return at + 1 == text.size();
  if (text[at] != '+' && text[at] != '-') return false;
  int hours = 0, minutes = 0;
  if (!digits(text, at + 1, 2, hours)) return false;
  size_t rest = at + 3;
  const bool colon = rest < text.size() && text[rest] == ':';
  if (colon) ++rest;
  if (rest == text.size()) return !colon && hours < 24;
  return digits(text, rest, 2, minutes) && rest + 2 == text.size() && hours < 24 && minutes < 60;
}

}  // namespace

long long media_file_size(const Json& item) {
  const auto it = item.find("file_size");
  if (it == item.end()) return 0;
  // Sizes past a long long count as the cache reader counts them: the largest,
  // or 0 for a fraction that cannot be one.
  if (it->is_number_unsigned())
    return static_cast<long long>(std::min<unsigned long long>(it->get<unsigned long long>(), LLONG_MAX));
  if (it->is_number_integer()) return it->get<long long>();
  if (it->is_number_float()) {
    const double number = it->get<double>();
    return std::isfinite(number) && std::abs(number) < 9.2e18 ? static_cast<long long>(number) : 0;
  }
  if (it->is_string()) {
    const std::string& text = it->get_ref<const std::string&>();
    long long value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec == std::errc() && end == text.data() + text.size()) return value;
  }
  return 0;
}

std::optional<Day> parse_day(std::string_view text) {
  int year = 0, month = 0, day = 0;
  if (text.size() != 10 || text[4] != '-' || text[7] != '-' || !digits(text, 0, 4, year) ||
      !digits(text, 5, 2, month) || !digits(text, 8, 2, day)) {
    return std::nullopt;
  }
  return make_day(year, month, day);
}

Day capture_day(std::string_view timestamp) {
  const auto fail = [&]() -> Day {
    throw std::invalid_argument("not a valid capture time: " + std::string(timestamp.substr(0, 64)));
  };
  if (timestamp.size() < 10) return fail();
  const auto day = parse_day(timestamp.substr(0, 10));
  if (!day) return fail();
  size_t at = 10;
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
  const std::string type = date_filter.value("type", Json("")).is_string() ? date_filter.value("type", "") : "";
  const year_month_day date(today);
  if (type == "today") return DateRange{today, today};
  if (type == "week") return DateRange{today - (weekday(today) - Monday), today};
  if (type == "month") return DateRange{Day(date.year() / date.month() / 1), today};
  if (type == "year") return DateRange{Day(date.year() / January / 1), today};
  if (type != "custom") return std::nullopt;

  const auto it = date_filter.find("range");
  if (it == date_filter.end() || !it->is_string() || it->get<std::string>().empty()) return std::nullopt;
  const std::string range = it->get<std::string>();
  const std::string separator = " to ";
  const size_t split = range.find(separator);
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
    return std::nullopt;
  }
  return DateRange{*start, *end};
}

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

MediaItem media_item(const Json& item) {
  MediaItem result;
  if (const auto id = item.find("id"); id != item.end() && !id->is_null()) {
    result.id = id->is_string() ? id->get<std::string>() : id->dump();
  }
  if (result.id.empty()) throw std::runtime_error("a media item has no id");
  result.file_size = media_file_size(item);
  if (const auto at = item.find("captured_at"); at != item.end() && !at->is_null()) {
    std::string text = at->is_string() ? at->get<std::string>() : at->dump();
    if (!text.empty()) result.captured_at = std::move(text);
  }
  return result;
}

std::pair<std::vector<MediaItem>, long long> Api::_get_media_and_total_count(const GoProPlus& client,
                                                                             long long per_page, long long start_page,
                                                                             long long max_zips_to_scan,
                                                                             const Json& date_filter) {
  const auto cache = std::filesystem::path(settings_.get().value("download_path", "")) / kCacheFile;
  MediaList list;
  std::error_code error;
  if (std::filesystem::exists(cache, error)) {
    list = load_media_cache(cache);
    update_status("FOUND_STATUS", "Loaded media list from cache.");
  } else {
    long long total = 0;
    update_status("FOUND_STATUS", "Getting total file count...");
    try {
      const net::Response first = client.search(1, 1, "id");
      if (first.status == 200) {
        const Json answer = Json::parse(first.body, nullptr, false);
        if (answer.is_object() && answer.contains("_pages") && answer["_pages"].is_object()) {
          const Json& count = answer["_pages"].value("total_items", Json(0));
          total = count.is_number() ? count.get<long long>() : 0;
        }
      } else {
        log::warning("Failed to get total file count. Status code: " + std::to_string(first.status) +
                     ", Response: " + first.body);
      }
    } catch (const std::exception& failure) {
      log::error(std::string("Exception while getting total file count: ") + failure.what());
    }

    Json media = Json::array();
    for (int page = 1;; ++page) {
      if (cancel_requested()) {
        log::info("Media scanning cancelled.");
        return {{}, 0};
      }
      update_status("FOUND_STATUS", "Scanning for files... (Page " + std::to_string(page) + " checked)");
      try {
        const net::Response answer = client.search(kListingPageSize, page, kListingFields);
        if (answer.status != 200) {
          log::warning("Failed to fetch media page. Status code: " + std::to_string(answer.status) +
                       ", Response: " + answer.body);
          break;
        }
        Json listing = Json::parse(answer.body);
        Json* items = nullptr;
        if (listing.is_object() && listing.contains("_embedded") && listing["_embedded"].is_object() &&
            listing["_embedded"].contains("media") && listing["_embedded"]["media"].is_array()) {
          items = &listing["_embedded"]["media"];
        }
        if (items == nullptr || items->empty()) break;  // past the end
        for (auto& item : *items) media.push_back(std::move(item));
      } catch (const std::exception& failure) {
        log::error(std::string("Exception while fetching media page: ") + failure.what());
        break;
      }
    }
    write_json_file(cache, Json{{"total_items", total}, {"media", media}});
    update_status("FOUND_STATUS", "Media list cached locally.");
    list.total = total;
    list.items.reserve(media.size());
    for (const auto& item : media) list.items.push_back(media_item(item));
  }

  const auto today = std::chrono::floor<std::chrono::days>(tuning_.timing.clock());
  const auto range = parse_date_filter(date_filter, today);
  // Numbers from the page can be huge; a product past the range means "all".
  const auto times = [](long long a, long long b) {
    long long product = 0;
    return __builtin_mul_overflow(a, b, &product) ? (a < 0) != (b < 0) ? LLONG_MIN : LLONG_MAX : product;
  };
  return {select_media(list.items, range, times(start_page - 1, per_page), times(max_zips_to_scan, per_page)),
          list.total};
}

void Api::refresh_media_list(const std::string& path) {
  std::error_code error;
  const auto cache = std::filesystem::path(path) / kCacheFile;
  if (!path.empty() && std::filesystem::is_regular_file(cache, error)) std::filesystem::remove(cache, error);
  update_status("FOUND_STATUS", "Media cache cleared. List will refresh on next fetch.");
}

}  // namespace brindlo
