/*
 * Reads a folder's archives on several threads, then compares their entries with the media list on
 * the calling thread. The readers claim archives through a shared counter and store the entries in
 * one slot per archive; after the join, EntryMatcher turns those entries into the holders of each
 * item. From the holders come the missing items, the items held twice and a rebuilt archive
 * record. A cancel ends the check before any comparison, so a half-read folder never changes the
 * record.
 */
#include "library/folder_check.h"

#include <algorithm>
#include <atomic>
#include <map>
#include <mutex>
#include <system_error>
#include <thread>

#include "core/log.h"
#include "library/archive_entries.h"
#include "library/archive_record.h"
#include "library/entry_matcher.h"
#include "library/folder_holdings.h"
#include "library/media_cache.h"
#include "library/unpacked_record.h"
#include "platform/path_text.h"

namespace brindlo {
namespace {

// Reading is bound by the disk and the CRC; a few archives at once keep both busy.
constexpr unsigned kMaxThreads = 4;

struct Checked {
  std::string name;
  std::uint64_t bytes = 0;
  std::optional<std::vector<ArchiveEntry>> entries;  // none: damaged
};

// An item without a capture time still gets the captured_at key, with an empty value.
Json item_json(const MediaItem& item) {
  return Json{{"id", item.id},
              {"filename", item.filename},
              {"captured_at", item.captured_at ? Json(*item.captured_at) : Json()},
              {"file_size", item.file_size}};
}

}  // namespace

Json FolderReport::to_json() const {
  Json report = Json::object();
  report["listed"] = listed;
  report["cancelled"] = cancelled;
  report["archives"] = archives;
  report["items_in_folder"] = items_in_folder;
  Json missing_items = Json::array();
  for (const auto& item : missing) missing_items.push_back(item_json(item));
  report["missing"] = std::move(missing_items);
  report["damaged"] = damaged;
  Json twice = Json::array();
  for (const auto& held : held_twice) {
    Json entry = item_json(held.item);
    entry["archives"] = held.archives;
    entry["extra_bytes"] = held.extra_bytes;
    twice.push_back(std::move(entry));
  }
  report["held_twice"] = std::move(twice);
  report["twice_bytes"] = twice_bytes;
  return report;
}

// Keeps a reference to the signal, which must outlive this object. A thread count of 0 is resolved
// in check().
FolderCheck::FolderCheck(const CancelSignal& cancel, Progress progress, unsigned threads)
    : cancel_(cancel), progress_(std::move(progress)), threads_(threads) {}

FolderReport FolderCheck::check(const std::filesystem::path& folder, const MediaList& list) const {
  FolderReport report;
  report.listed = !list.items.empty() || list.total > 0;
  const auto present = archives_in_folder(folder);
  std::vector<Checked> checked;
  std::uint64_t total = 0;
  for (const auto& [name, bytes] : present) {
    checked.push_back({name, bytes, std::nullopt});
    total += bytes;
  }
  report.archives = static_cast<long long>(checked.size());

  // The counter hands each index to one reader, so no two threads write the same slot. The vector
  // is filled before the threads start and does not grow afterwards, which keeps the references
  // into it valid.
  std::atomic<std::size_t> next{0};
  std::atomic<std::uint64_t> done{0};
  std::mutex progress_mutex;
  const auto read_all = [&] {
    for (std::size_t at = next++; at < checked.size() && !cancel_.is_set(); at = next++) {
      Checked& archive = checked[at];
      // What the callback has told of this archive, so the remainder can be added at its end: with
      // 1000 bytes on disk and 940 told, 60 more are added. The comparison there keeps the
      // unsigned subtraction from wrapping.
      std::uint64_t read = 0;
      std::string why;
      archive.entries = check_archive_data(
          folder / platform::path_from_utf8(archive.name),
          [&](std::uint64_t bytes) {
            read += bytes;
            done += bytes;
            if (progress_) {
              // Read under the lock, so the counts told never go backwards.
              std::lock_guard lock(progress_mutex);
              progress_(done.load(), total, archive.name);
            }
            return !cancel_.is_set();
          },
          &why);
      // A cancelled read may also end without entries, which says nothing about the archive's
      // state, so it is not logged as damaged.
      if (!archive.entries && !cancel_.is_set()) log::warning("A damaged archive: " + archive.name + " (" + why + ")");
      // Headers and a damaged archive's unread rest count as read: the total is the files' size.
      done += archive.bytes > read ? archive.bytes - read : 0;
      if (progress_ && !cancel_.is_set()) {
        std::lock_guard lock(progress_mutex);
        progress_(done.load(), total, archive.name);
      }
    }
  };
  // hardware_concurrency may return 0 when the number of cores is unknown.
  const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
  // With 16 cores and 3 archives the default is min(4, 16) = 4, cut to 3 as there is no work for a
  // fourth. A count given by the caller is not held to kMaxThreads, only to the number of
  // archives.
  const unsigned threads = std::clamp(threads_ != 0 ? threads_ : std::min(kMaxThreads, cores), 1u,
                                      static_cast<unsigned>(std::max<std::size_t>(checked.size(), 1)));
  std::vector<std::thread> readers;
  for (unsigned i = 1; i < threads; ++i) readers.emplace_back(read_all);
  // The calling thread reads as well, which is why the loop above starts at 1.
  read_all();
  for (auto& reader : readers) reader.join();
  // Must come before the comparison: archives no reader reached have no entries and would be
  // reported and recorded as damaged.
  if (cancel_.is_set()) {
    report.cancelled = true;
    return report;
  }

  // Which archives hold each item of the list, and at what size.
  const EntryMatcher matcher(list.items);
  // Indexed like list.items. The archives are walked in name order, so each inner list is in name
  // order too, and an archive appears at most once in it because pairs() gives an item at most one
  // entry.
  std::vector<std::vector<std::pair<std::string, std::uint64_t>>> holders(list.items.size());
  std::map<std::string, ArchiveRecord::Entry> rebuilt;
  for (const Checked& archive : checked) {
    if (!archive.entries) {
      // Kept as damaged: a run's quicker look at its directory would not see it.
      report.damaged.push_back(archive.name);
      // With the damaged flag and the present size in the record, FolderHoldings lists the archive
      // as damaged without opening it.
      rebuilt[archive.name] = ArchiveRecord::Entry{{}, archive.bytes, true};
      continue;
    }
    ArchiveRecord::Entry& entry = rebuilt[archive.name];
    entry.bytes = archive.bytes;
    for (const auto& [item, at] : matcher.pairs(*archive.entries)) {
      holders[item].emplace_back(archive.name, (*archive.entries)[at].size);
      entry.ids.push_back(list.items[item].id);
    }
  }
  // Unpacked files are in the folder too; with the zips removed they are all
  // that holds an item.
  const auto unpacked = unpacked_item_ids(folder, list);
  for (std::size_t i = 0; i < list.items.size(); ++i) {
    const auto& held = holders[i];
    if (held.empty()) {
      // Looked up only for items no archive holds, so an unpacked file beside an archived copy
      // does not make an item held twice.
      if (unpacked.contains(list.items[i].id)) {
        ++report.items_in_folder;
      } else {
        report.missing.push_back(list.items[i]);
      }
      continue;
    }
    ++report.items_in_folder;
    if (held.size() < 2) continue;
    FolderReport::HeldTwice twice{list.items[i], {}, 0};
    for (std::size_t k = 0; k < held.size(); ++k) {
      twice.archives.push_back(held[k].first);
      // The first archive by name counts as the copy to keep: three copies of 500 bytes give 1000
      // extra bytes. The sizes are those of the entries, not the one in the list.
      if (k > 0) twice.extra_bytes += held[k].second;
    }
    report.twice_bytes += twice.extra_bytes;
    report.held_twice.push_back(std::move(twice));
  }
  // What the archives were read to hold replaces whatever the record said.
  if (report.listed) ArchiveRecord::load(folder).replace(std::move(rebuilt));
  return report;
}

std::optional<MediaList> folder_media_list(const std::filesystem::path& folder) {
  std::error_code error;
  const auto cache = media_cache_file(folder);
  // An error while looking for the file also gives false, and so counts as having no list.
  if (!std::filesystem::exists(cache, error)) return std::nullopt;
  MediaList list = load_media_cache(cache);
  drop_repeats(list);
  return list;
}

}  // namespace brindlo
