#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <unordered_set>
#include <vector>

#include "library/archive_record.h"
#include "library/entry_matcher.h"
#include "library/media_item.h"

namespace brindlo {

// What the archives of a download folder hold, whatever their base names:
// read from the record where it knows an archive at its present size, and
// otherwise from the archive itself, matched against the media list. Never
// by an archive's position. The one writer of the folder's record.
class FolderHoldings {
 public:
  // Scans the folder and, when `write` is set, writes the rebuilt record if it
  // changed. Throws std::filesystem::filesystem_error when the folder cannot
  // be read, and std::runtime_error when the record cannot be written.
  FolderHoldings(const std::filesystem::path& folder, const MediaList& list, bool write = true);

  // The highest archive number of this base in the folder; 0 when none.
  long long last_number(const std::string& base) const;
  // The media ids some archive of the folder holds.
  const std::unordered_set<std::string>& held() const { return held_; }
  // Archives that cannot be opened, by name: they hold nothing.
  const std::vector<std::string>& damaged() const { return damaged_; }
  const std::map<std::string, ArchiveRecord::Entry>& archives() const { return archives_; }

  // A whole archive the run made, with the ids it was checked to hold.
  void add(const std::string& archive, const std::vector<std::string>& ids, std::uint64_t bytes);

 private:
  std::filesystem::path folder_;
  ArchiveRecord record_;
  std::map<std::string, ArchiveRecord::Entry> archives_;
  std::map<std::string, long long> highest_;  // by base
  std::unordered_set<std::string> held_;
  std::vector<std::string> damaged_;
};

// The files of the folder whose names are archives of ours, with their sizes.
std::map<std::string, std::uint64_t> archives_in_folder(const std::filesystem::path& folder);

// The ids of the items the entries hold.
std::vector<std::string> held_ids(const EntryMatcher& matcher, const std::vector<ArchiveEntry>& entries);

}  // namespace brindlo
