#include <algorithm>
#include <cstdio>
#include <exception>
#include <optional>
#include <string>
#include <system_error>

#include "core/log.h"
#include "library/date_filter.h"
#include "library/download_run.h"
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

Json describe_plan(const std::vector<MediaItem>& media, long long per_page, long long last) {
  long long bytes = 0;
  std::optional<Day> earliest;
  std::optional<Day> latest;
  for (const auto& item : media) {
    bytes += std::max(0LL, item.file_size);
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
  Json plan = Json::object();
  plan["items"] = items;
  plan["bytes"] = bytes;
  // The run's own estimate: what each archive's progress is measured against.
  plan["estimated_bytes"] = 0.98 * static_cast<double>(bytes);
  plan["archives"] = per_page > 0 ? (items + per_page - 1) / per_page : 0;
  plan["first_number"] = last + 1;
  plan["earliest"] = earliest ? Json(day_text(*earliest)) : Json();
  plan["latest"] = latest ? Json(day_text(*latest)) : Json();
  return plan;
}

Json DownloadRun::preview_download(const Json& request) const {
  {
    std::lock_guard lock(download_thread_.mutex);
    if (download_thread_.running && !download_thread_.plan.is_null()) return download_thread_.plan;
  }
  Json answer = Json::object();
  answer["running"] = false;
  answer["listed"] = false;
  try {
    const RunRequest read = read_run_request(request);
    const ResumePoint point = resume_point(read.folder, read.base);
    answer["last_number"] = point.last;
    std::error_code error;
    const auto cache = media_cache_file(read.folder);
    if (!std::filesystem::exists(cache, error)) return answer;
    const MediaList list = load_media_cache(cache);
    const auto media = catalogue_.select(list, read.per_page, point.last + 1, read.max_zips, read.date_filter,
                                         point.done ? &*point.done : nullptr);
    answer.update(describe_plan(media, read.per_page, point.last));
    answer["listed"] = true;
    answer["library_items"] = static_cast<long long>(list.items.size());
    answer["library_total"] = list.total;
    // The library's items that the folder's recorded archives hold.
    const auto held = point.record.ids_of(point.names);
    answer["in_folder"] = std::count_if(list.items.begin(), list.items.end(),
                                        [&](const MediaItem& item) { return held.contains(item.id); });
    answer["recorded"] = point.done.has_value();
  } catch (const std::exception& error) {
    // A preview is a courtesy: the run itself reports what is wrong.
    log::warning(std::string("No preview of the next run: ") + error.what());
  }
  return answer;
}

}  // namespace brindlo
