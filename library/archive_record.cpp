/*
 * Keeps a JSON file in a download folder that says, for each archive name, which media ids it
 * holds, its size if known and whether it is damaged. Loading turns the file into a map in memory,
 * lookups read that map alone, and each change updates the map first and then rewrites the whole
 * file from it. A file that cannot be read counts as an empty record, while a failed write reaches
 * the caller.
 */
#include "library/archive_record.h"

#include <algorithm>
#include <exception>
#include <system_error>

#include "core/json.h"
#include "core/log.h"

namespace brindlo {
namespace {

constexpr const char* kRecordFile = "brindlo_archives.json";

}  // namespace

std::filesystem::path archive_record_file(const std::filesystem::path& folder) { return folder / kRecordFile; }

ArchiveRecord ArchiveRecord::load(const std::filesystem::path& folder) {
  ArchiveRecord record;
  record.file_ = archive_record_file(folder);
  std::error_code error;
  // An error while looking counts as no file. file_ is already set, so a later add() can still
  // create the record there.
  if (!std::filesystem::exists(record.file_, error)) return record;
  try {
    const Json text = read_json_file(record.file_);
    const auto archives = text.find("archives");
    // Thrown into the catch below, so a file of the wrong shape ends like one that cannot be
    // parsed.
    if (archives == text.end() || !archives->is_object()) throw std::runtime_error("it lacks archives");
    // Sizes sit beside the ids, so an earlier version still reads the ids.
    const auto sizes = text.find("bytes");
    const auto damaged = text.find("damaged");
    for (const auto& [name, ids] : archives->items()) {
      if (!ids.is_array()) continue;
      Entry entry;
      for (const auto& id : ids) {
        if (id.is_string()) entry.ids.push_back(id.get<std::string>());
      }
      // Without a usable size the entry keeps its ids and leaves bytes unset; a negative or
      // fractional number is passed over.
      if (sizes != text.end() && sizes->is_object()) {
        const auto size = sizes->find(name);
        if (size != sizes->end() && size->is_number_unsigned()) entry.bytes = size->get<std::uint64_t>();
      }
      entry.damaged = damaged != text.end() && damaged->is_array() &&
                      std::find(damaged->begin(), damaged->end(), Json(name)) != damaged->end();
      // Ids listed for a damaged archive must not count, or its media would pass for held.
      if (entry.damaged) entry.ids.clear();
      record.archives_[name] = std::move(entry);
    }
  } catch (const std::exception& failure) {
    // Then every archive is opened again.
    log::warning("Cannot read the archive record " + record.file_.string() + ": " + failure.what());
    // The failure may come halfway through the entries, so those already read go too.
    record.archives_.clear();
  }
  return record;
}

// Compares names only, not sizes or damage; an empty list is covered.
bool ArchiveRecord::covers(const std::vector<std::string>& archives) const {
  for (const auto& name : archives) {
    if (!archives_.contains(name)) return false;
  }
  return true;
}

// The pointer leads into archives_: replace() invalidates it, and add() for the same name changes
// what it shows.
const ArchiveRecord::Entry* ArchiveRecord::find(const std::string& archive) const {
  const auto found = archives_.find(archive);
  return found == archives_.end() ? nullptr : &found->second;
}

void ArchiveRecord::add(const std::string& archive, const std::vector<std::string>& ids,
                        std::optional<std::uint64_t> bytes) {
  // Takes the place of the whole earlier entry, so a damaged mark on that name is dropped. The map
  // keeps the new entry even when write() throws.
  archives_[archive] = Entry{ids, bytes};
  write();
}

void ArchiveRecord::replace(std::map<std::string, Entry> archives) {
  archives_ = std::move(archives);
  write();
}

void ArchiveRecord::write() const {
  // Starts as an object, not null, so that an empty record still passes the shape check in load().
  Json archives = Json::object();
  Json sizes = Json::object();
  Json damaged = Json::array();
  for (const auto& [name, entry] : archives_) {
    archives[name] = entry.ids;
    if (entry.bytes) sizes[name] = *entry.bytes;
    if (entry.damaged) damaged.push_back(name);
  }
  write_json_file(
      file_, Json{{"archives", std::move(archives)}, {"bytes", std::move(sizes)}, {"damaged", std::move(damaged)}});
}

}  // namespace brindlo
