/*
 * Keeps a JSON list of the files taken out of archives and uses it to decide what still has to be
 * unpacked. unpack_held_archives asks present_ids which items are on disk and hands an archive
 * with items still to come to unpack_finished_archive, which unpacks, adds the results to the
 * record and only then may remove the archive. That order matters: a removal before the write
 * could lose track of files whose archive is gone.
 */
#include "library/unpacked_record.h"

#include <exception>
#include <map>
#include <system_error>
#include <unordered_map>

#include "core/json.h"
#include "core/log.h"
#include "library/archive_entries.h"
#include "library/entry_matcher.h"
#include "platform/files.h"
#include "platform/path_text.h"

namespace brindlo {
namespace {

constexpr const char* kRecordFile = "brindlo_unpacked.json";

}  // namespace

std::filesystem::path unpacked_record_file(const std::filesystem::path& folder) {
  return folder / platform::path_from_utf8(kRecordFile);
}

UnpackedRecord UnpackedRecord::load(const std::filesystem::path& folder) {
  UnpackedRecord record;
  record.folder_ = folder;
  const auto file = unpacked_record_file(folder);
  std::error_code error;
  if (!std::filesystem::exists(file, error)) return record;
  try {
    const Json text = read_json_file(file);
    for (const auto& f : text.at("files")) {
      UnpackedFile read{f.at("id").get<std::string>(), f.at("path").get<std::string>(),
                        f.at("size").get<std::uint64_t>(), f.at("crc").get<std::uint32_t>()};
      // A path that leaves the download folder is no file of ours.
      const std::filesystem::path path = platform::path_from_utf8(read.path);
      bool inside = !path.is_absolute() && !read.path.empty();
      // Whole components are compared, so "2024/../x" is dropped while "a..b" passes. Such an
      // entry is skipped alone; the others are kept.
      for (const auto& part : path) inside = inside && part != "..";
      if (inside) record.files_.push_back(std::move(read));
    }
  } catch (const std::exception& failure) {
    log::warning("Cannot read the record of unpacked files " + platform::path_to_utf8(file) + ": " + failure.what());
    // One entry that cannot be read discards the whole list, including those read before it, so no
    // half-read list is ever used.
    record.files_.clear();
  }
  return record;
}

std::unordered_set<std::string> UnpackedRecord::present_ids() const {
  std::unordered_set<std::string> ids;
  for (const auto& f : files_) {
    if (unpacked_file_present(folder_, f)) ids.insert(f.id);
  }
  return ids;
}

void UnpackedRecord::add(const std::vector<UnpackedFile>& files) {
  std::unordered_map<std::string, const UnpackedFile*> fresh;
  for (const auto& f : files) fresh[f.id] = &f;
  std::vector<UnpackedFile> kept;
  // With A and B recorded and B and C passed in, only A is kept here; the new B and C follow it.
  for (auto& f : files_) {
    if (!fresh.contains(f.id)) kept.push_back(std::move(f));
  }
  for (const auto& f : files) kept.push_back(f);
  // Memory is updated before the file, so after a failed write this object still lists the new
  // files even though the disk may not.
  files_ = std::move(kept);
  Json list = Json::array();
  for (const auto& f : files_) list.push_back({{"id", f.id}, {"path", f.path}, {"size", f.size}, {"crc", f.crc}});
  write_json_file(unpacked_record_file(folder_), Json{{"files", list}});
}

UnpackOutcome unpack_finished_archive(const std::filesystem::path& folder, const std::string& archive,
                                      const std::vector<UnpackEntry>& entries, AfterDownload after,
                                      UnpackedRecord& record, const CancelSignal& cancel) {
  UnpackOutcome outcome =
      unpack_archive(folder / platform::path_from_utf8(archive), folder, entries, record.files(), &cancel);
  try {
    // Files are recorded even when unpacking stopped early, so those already out are known to a
    // later call.
    if (!outcome.files.empty()) record.add(outcome.files);
  } catch (const std::system_error& error) {
    if (!platform::is_disk_full(error.code())) throw;
    log::error(std::string("Disk full while recording unpacked files: ") + error.what());
    outcome.stop = UnpackOutcome::Stop::disk_full;
  }
  if (outcome.stop == UnpackOutcome::Stop::none && after == AfterDownload::unpack_only) {
    platform::remove_file(folder / platform::path_from_utf8(archive));
    platform::flush_folder(folder);
  }
  return outcome;
}

std::unordered_set<std::string> unpacked_item_ids(const std::filesystem::path& folder, const MediaList& list) {
  const UnpackedRecord unpacked = UnpackedRecord::load(folder);
  // A record with entries decides alone, even when none of its files is still there. Only an empty
  // one, which also follows a failed read, leads to matching by name.
  if (!unpacked.files().empty()) return unpacked.present_ids();
  const auto files = files_in_month_folders(folder);
  if (files.empty()) return {};
  std::vector<ArchiveEntry> entries;
  entries.reserve(files.size());
  // For "2024/05/a.jpg" the last slash is at 7, so the name starts at 8. Without a slash, npos + 1
  // wraps to 0 and the whole path is used. No CRC is worked out here, hence the 0.
  for (const auto& f : files) entries.push_back({f.path.substr(f.path.find_last_of('/') + 1), f.size, 0});
  std::unordered_set<std::string> ids;
  for (const std::size_t item : EntryMatcher(list.items).match(entries)) ids.insert(list.items[item].id);
  return ids;
}

HeldUnpacking unpack_held_archives(const std::filesystem::path& folder,
                                   const std::map<std::string, ArchiveRecord::Entry>& archives, const MediaList& list,
                                   AfterDownload after, UnpackedRecord& record, const CancelSignal& cancel) {
  std::unordered_map<std::string, const MediaItem*> by_id;
  for (const auto& item : list.items) by_id[item.id] = &item;
  for (const auto& [name, entry] : archives) {
    if (cancel.is_set()) return {UnpackOutcome::Stop::cancelled, name};
    if (entry.ids.empty()) continue;
    // Taken anew for each archive, since the one before may have added files to the record.
    const auto present = record.present_ids();
    std::vector<MediaItem> items;
    bool all_out = true;
    for (const auto& id : entry.ids) {
      const auto found = by_id.find(id);
      if (found == by_id.end()) continue;
      items.push_back(*found->second);
      all_out = all_out && present.contains(id);
    }
    // all_out is still true when no id was found in the list, so this test must come first, or the
    // archive would count as done and could be removed.
    if (items.empty()) continue;
    if (all_out) {
      // Unpacked whole before a kill took the removal.
      if (after == AfterDownload::unpack_only) platform::remove_file(folder / platform::path_from_utf8(name));
      continue;
    }
    const auto entries = read_archive_entries(folder / platform::path_from_utf8(name));
    if (!entries) continue;
    std::vector<UnpackEntry> wanted;
    for (const auto& [item, at] : EntryMatcher(items).pairs(*entries)) {
      wanted.push_back({(*entries)[at].name, items[item].id, items[item].filename, items[item].captured_at});
    }
    const auto out = unpack_finished_archive(folder, name, wanted, after, record, cancel);
    if (out.stop == UnpackOutcome::Stop::disk_full || out.stop == UnpackOutcome::Stop::no_room)
      return {out.stop, name, out.needed, out.free};
  }
  return {};
}

}  // namespace brindlo
