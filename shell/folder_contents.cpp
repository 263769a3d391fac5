/*
 * Describes a download folder as JSON by joining its cached media list, where there is one, with
 * what FolderHoldings knows of the archives and the ids in them. Each archive becomes a Row; the
 * rows are sorted and then moved into the answer, and the list adds the library totals. The answer
 * starts in its empty form, so a missing folder or a failed read still gives the page something to
 * show.
 */
#include "shell/folder_contents.h"

#include <algorithm>
#include <exception>
#include <string>
#include <system_error>
#include <tuple>
#include <unordered_map>
#include <vector>

#include "core/log.h"
#include "library/archive_names.h"
#include "library/folder_holdings.h"
#include "library/media_cache.h"
#include "library/run_preview.h"

namespace brindlo {

namespace {

// The base and number stand beside the JSON only for sorting: as a number 2 comes before 10, as
// text it would not.
struct Row {
  std::string base;
  long long number = 0;
  Json json;
};

}  // namespace

Json folder_contents(const std::filesystem::path& folder) {
  Json answer = {{"archives", Json::array()}, {"archive_bytes", 0}, {"listed", false}};
  std::error_code error;
  if (folder.empty() || !std::filesystem::is_directory(folder, error)) return answer;
  try {
    MediaList list;
    const auto cache = media_cache_file(folder);
    const bool listed = std::filesystem::exists(cache, error);
    if (listed) {
      list = load_media_cache(cache);
      drop_repeats(list);
    }
    const FolderHoldings holdings(folder, list, false);
    // Holds pointers into list.items, so the list must not change from here on.
    std::unordered_map<std::string, const MediaItem*> by_id;
    for (const auto& item : list.items) by_id.emplace(item.id, &item);

    std::vector<Row> rows;
    long long archive_bytes = 0;
    // Adds one archive's row and counts its bytes. `held` can be shorter than `items`: an id that
    // the media list lacks still counts as an item but has no date to add to the span.
    const auto add = [&](const std::string& name, long long items, std::uint64_t bytes, bool damaged,
                         const std::vector<MediaItem>& held) {
      const auto parsed = read_archive_name(name);
      Json row = {{"name", name}, {"items", items}, {"bytes", bytes}, {"damaged", damaged}};
      // The span a run of these items would be told of, from the same rule.
      const Json span = describe_plan(held, "", std::max<long long>(1, items), 0);
      row["earliest"] = span["earliest"];
      row["latest"] = span["latest"];
      archive_bytes += static_cast<long long>(bytes);
      // A name that read_archive_name cannot take apart sorts by its whole text, with number 0.
      rows.push_back({parsed ? parsed->base : name, parsed ? parsed->number : 0, std::move(row)});
    };
    for (const auto& [name, entry] : holdings.archives()) {
      std::vector<MediaItem> held;
      for (const auto& id : entry.ids) {
        if (const auto found = by_id.find(id); found != by_id.end()) held.push_back(*found->second);
      }
      add(name, static_cast<long long>(entry.ids.size()), entry.bytes.value_or(0), entry.damaged, held);
    }
    // Archives that cannot be opened hold nothing, but they are there.
    std::vector<std::string> unreadable;
    // A damaged archive that has an entry got its row above, so only the others are collected and
    // none appears twice.
    for (const auto& name : holdings.damaged()) {
      if (!holdings.archives().contains(name)) unreadable.push_back(name);
    }
    if (!unreadable.empty()) {
      const auto sizes = archives_in_folder(folder);
      for (const auto& name : unreadable) {
        const auto size = sizes.find(name);
        // An archive without a known size is still listed, with 0 bytes.
        add(name, 0, size == sizes.end() ? 0 : size->second, true, {});
      }
    }
    std::sort(rows.begin(), rows.end(), [](const Row& a, const Row& b) {
      // The name settles ties, so rows with equal base and number keep a fixed order. Reading it
      // from a const row needs the key to exist, which `add` sees to.
      return std::tie(a.base, a.number, a.json["name"].get_ref<const std::string&>()) <
             std::tie(b.base, b.number, b.json["name"].get_ref<const std::string&>());
    });
    for (auto& row : rows) answer["archives"].push_back(std::move(row.json));
    answer["archive_bytes"] = archive_bytes;
    if (listed) {
      const auto& held = holdings.held();
      answer["listed"] = true;
      answer["library_items"] = static_cast<long long>(list.items.size());
      // Counts items of the list, not ids in the folder, so captures the list no longer has are
      // left out and in_folder cannot exceed library_items.
      answer["in_folder"] = std::count_if(list.items.begin(), list.items.end(),
                                          [&](const MediaItem& item) { return held.contains(item.id); });
    }
  } catch (const std::exception& failure) {
    // The view shows what it can; a run or a check says what is wrong.
    log::warning(std::string("The folder's contents could not be read: ") + failure.what());
  }
  return answer;
}

}  // namespace brindlo
