#include <algorithm>
#include <cstdio>
#include <exception>
#include <optional>
#include <set>
#include <string>
#include <system_error>

#include "library/date_filter.h"
#include "library/download_run.h"
#include "library/run_request.h"
#include "shell/log.h"

namespace brindlo {

namespace {

// The folder's record of the media ids its finished archives hold.
constexpr const char* kArchiveRecord = "brindlo_archives.json";

std::string day_text(Day day) {
  const std::chrono::year_month_day date(day);
  char text[16];
  std::snprintf(text, sizeof text, "%04d-%02u-%02u", static_cast<int>(date.year()), static_cast<unsigned>(date.month()),
                static_cast<unsigned>(date.day()));
  return text;
}

// Every id the record names: the texts in its lists, wherever they are.
void collect_ids(const Json& value, bool in_list, std::set<std::string>& ids) {
  if (value.is_string() && in_list) ids.insert(value.get<std::string>());
  if (value.is_array()) {
    for (const auto& member : value) collect_ids(member, true, ids);
  } else if (value.is_object()) {
    for (const auto& member : value) collect_ids(member, false, ids);
  }
}

std::optional<std::set<std::string>> recorded_ids(const std::filesystem::path& folder) {
  std::error_code error;
  const auto file = folder / kArchiveRecord;
  if (!std::filesystem::exists(file, error)) return std::nullopt;
  std::set<std::string> ids;
  collect_ids(read_json_file(file), false, ids);
  return ids;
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
    const long long last = _get_last_archive_num(read.folder, read.base);
    answer["last_number"] = last;
    std::error_code error;
    const auto cache = media_cache_file(read.folder);
    if (!std::filesystem::exists(cache, error)) return answer;
    const MediaList list = load_media_cache(cache);
    const auto media = catalogue_.select(list, read.per_page, last + 1, read.max_zips, read.date_filter);
    answer.update(describe_plan(media, read.per_page, last));
    answer["listed"] = true;
    answer["library_items"] = static_cast<long long>(list.items.size());
    answer["library_total"] = list.total;
    if (const auto ids = recorded_ids(read.folder)) {
      answer["in_folder"] = std::count_if(list.items.begin(), list.items.end(),
                                          [&](const MediaItem& item) { return ids->count(item.id) > 0; });
    } else {
      answer["in_folder"] = nullptr;
    }
  } catch (const std::exception& error) {
    // A preview is a courtesy: the run itself reports what is wrong.
    log::warning(std::string("No preview of the next run: ") + error.what());
  }
  return answer;
}

}  // namespace brindlo
