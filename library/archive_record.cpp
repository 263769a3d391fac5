#include "library/archive_record.h"

#include <exception>
#include <system_error>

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
  if (!std::filesystem::exists(record.file_, error)) return record;
  try {
    const Json text = read_json_file(record.file_);
    const auto archives = text.find("archives");
    if (archives == text.end() || !archives->is_object()) throw std::runtime_error("it lacks archives");
    for (const auto& [name, ids] : archives->items()) {
      if (!ids.is_array()) continue;
      Json kept = Json::array();
      for (const auto& id : ids) {
        if (id.is_string()) kept.push_back(id);
      }
      record.archives_[name] = std::move(kept);
    }
  } catch (const std::exception& failure) {
    // Then the folder is resumed as one an earlier version made.
    log::warning("Cannot read the archive record " + record.file_.string() + ": " + failure.what());
    record.archives_ = Json::object();
  }
  return record;
}

bool ArchiveRecord::covers(const std::vector<std::string>& archives) const {
  for (const auto& name : archives) {
    if (!archives_.contains(name)) return false;
  }
  return true;
}

std::unordered_set<std::string> ArchiveRecord::ids_of(const std::vector<std::string>& archives) const {
  std::unordered_set<std::string> ids;
  for (const auto& name : archives) {
    const auto found = archives_.find(name);
    if (found == archives_.end()) continue;
    for (const auto& id : *found) ids.insert(id.get<std::string>());
  }
  return ids;
}

void ArchiveRecord::add(const std::string& archive, const std::vector<std::string>& ids) {
  archives_[archive] = ids;
  write_json_file(file_, Json{{"archives", archives_}});
}

}  // namespace brindlo
