#pragma once

#include <filesystem>
#include <string>
#include <unordered_set>
#include <vector>

#include "core/json.h"

namespace brindlo {

// Which media each finished archive of a download folder holds, kept in a
// file of our own there. Its name never passes for an archive, so the archive
// scan does not count it.
class ArchiveRecord {
 public:
  // The folder's record; empty when there is none or it cannot be read (then
  // no archive counts as recorded).
  static ArchiveRecord load(const std::filesystem::path& folder);

  // True when every one of these archives is recorded.
  bool covers(const std::vector<std::string>& archives) const;
  // The media ids of these archives.
  std::unordered_set<std::string> ids_of(const std::vector<std::string>& archives) const;

  // Records a finished archive (under its final name) and writes the file
  // through the atomic writer. Throws std::runtime_error when it cannot.
  void add(const std::string& archive, const std::vector<std::string>& ids);

 private:
  std::filesystem::path file_;
  Json archives_ = Json::object();
};

std::filesystem::path archive_record_file(const std::filesystem::path& folder);

}  // namespace brindlo
