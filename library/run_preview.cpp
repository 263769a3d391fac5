/*
 * Works out for the page what the next run for a request would do, from the folder's saved media
 * list and the archives already there. preview reads the request, loads the list, drops its
 * repeats, builds the folder's holdings from it, lets the catalogue select, and hands the
 * selection to describe_plan for the figures. The answer is filled step by step, so after a
 * failure, which is only logged, the page still gets what was gathered up to then.
 */
#include "library/run_preview.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <exception>
#include <optional>
#include <string>
#include <system_error>

#include "core/log.h"
#include "library/date_filter.h"
#include "library/folder_holdings.h"
#include "library/media_cache.h"
#include "library/run_loop.h"
#include "library/run_request.h"

namespace brindlo {

namespace {

std::string day_text(Day day) {
  const std::chrono::year_month_day date(day);
  char text[16];
  std::snprintf(text, sizeof text, "%04d-%02u-%02u", static_cast<int>(date.year()), static_cast<unsigned>(date.month()),
                static_cast<unsigned>(date.day()));
  return text;
}

}  // namespace

Json describe_plan(const std::vector<MediaItem>& media, const std::string& base, long long per_page, long long last) {
  long long bytes = 0;
  std::optional<Day> earliest;
  std::optional<Day> latest;
  for (const auto& item : media) {
    // A size below zero counts as nothing, so it cannot lower the total.
    bytes += std::max(0LL, item.file_size);
    // An item without a readable capture time still counts in items and bytes; only the date span
    // passes it over.
    if (!item.captured_at) continue;
    try {
      const Day day = capture_day(*item.captured_at);
      earliest = earliest ? std::min(*earliest, day) : day;
      latest = latest ? std::max(*latest, day) : day;
    } catch (const std::invalid_argument&) {
      // the run itself reports a bad timestamp where it matters
    }
  }
  const auto items = static_cast<long long>(media.size());
  // Rounds up, since the last archive may be part full: 51 items at 25 each make 3. With per_page
  // 0 there are no archives, and the names below are left out.
  const long long archives = per_page > 0 ? (items + per_page - 1) / per_page : 0;
  Json plan = Json::object();
  plan["items"] = items;
  plan["bytes"] = bytes;
  // The run's own estimate: what each archive's progress is measured against.
  plan["estimated_bytes"] = 0.98 * static_cast<double>(bytes);
  plan["archives"] = archives;
  plan["first_number"] = last + 1;
  plan["earliest"] = earliest ? Json(day_text(*earliest)) : Json();
  plan["latest"] = latest ? Json(day_text(*latest)) : Json();
  // The highest number planned is last + archives; testing by subtraction keeps that sum from
  // overflowing.
  if (archives > 0 && last <= LLONG_MAX - archives) {
    const auto [first, final] = planned_names(base, last, archives);
    plan["first_name"] = first;
    plan["last_name"] = final;
  }
  return plan;
}

Json RunPreview::preview(const Json& request) const {
  Json answer = Json::object();
  answer["running"] = false;
  answer["listed"] = false;
  try {
    const RunRequest read = read_run_request(request);
    std::error_code error;
    const auto cache = media_cache_file(read.folder);
    if (!std::filesystem::exists(cache, error)) {
      // Without a media list there is nothing to select from, so only the last archive number is
      // told and listed stays false.
      answer["last_number"] = FolderHoldings(read.folder, MediaList{}, false).last_number(read.base);
      return answer;
    }
    MediaList list = load_media_cache(cache);
    drop_repeats(list);
    const FolderHoldings holdings(read.folder, list, false);
    const long long last = holdings.last_number(read.base);
    answer["last_number"] = last;
    const auto& held = holdings.held();
    const auto media = catalogue_.select(list, read.per_page, read.max_zips, read.date_filter, held);
    answer.update(describe_plan(media, read.base, read.per_page, last));
    // Set once the plan is in the answer, so a failure before this point leaves it false.
    answer["listed"] = true;
    answer["library_items"] = static_cast<long long>(list.items.size());
    answer["library_total"] = list.total;
    answer["in_folder"] = std::count_if(list.items.begin(), list.items.end(),
                                        [&](const MediaItem& item) { return held.contains(item.id); });
    // Under a date filter: how many items of the range the folder holds.
    if (const auto range = catalogue_.range_of(read.date_filter)) {
      // Nothing is passed as already held and the limit is as high as it goes, so this counts the
      // whole range and not just what is left to fetch.
      const auto in_range = select_media(list.items, range, {}, LLONG_MAX);
      answer["range_items"] = static_cast<long long>(in_range.size());
      answer["range_in_folder"] = std::count_if(in_range.begin(), in_range.end(),
                                                [&](const MediaItem& item) { return held.contains(item.id); });
    }
    answer["damaged"] = holdings.damaged();
  } catch (const std::exception& error) {
    // A preview is a courtesy: the run itself reports what is wrong.
    log::warning(std::string("No preview of the next run: ") + error.what());
  }
  return answer;
}

}  // namespace brindlo
