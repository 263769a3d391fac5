/*
 * Works out which media ids a download folder holds and keeps its archive record in step. The
 * constructor lists the archives, reuses record entries whose size still fits, reads the others
 * and matches their entries against the media list, then adds the ids of unpacked files. add()
 * brings the same state up to date for one new archive without another scan.
 */
#include "library/folder_holdings.h"

#include <algorithm>
#include <system_error>

#include "core/log.h"
#include "library/archive_names.h"
#include "library/unpacked_record.h"
#include "platform/path_text.h"

namespace brindlo {

std::map<std::string, std::uint64_t> archives_in_folder(const std::filesystem::path& folder) {
  std::map<std::string, std::uint64_t> found;
  std::error_code error;
  if (!std::filesystem::exists(folder, error)) return found;
  // This iterator throws when the folder cannot be read, unlike the checks that take an error
  // code.
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    std::string name = platform::path_to_utf8(entry.path().filename());
    if (!read_archive_name(name) || !entry.is_regular_file(error)) continue;
    const auto size = entry.file_size(error);
    // A failed file_size returns the largest possible value, so 0 is stored in its place.
    found.emplace(std::move(name), error ? 0 : size);
  }
  return found;
}

// The ids come in list order, as match() returns ascending indices.
std::vector<std::string> held_ids(const EntryMatcher& matcher, const std::vector<ArchiveEntry>& entries) {
  std::vector<std::string> ids;
  for (const std::size_t i : matcher.match(entries)) ids.push_back(matcher.items()[i].id);
  return ids;
}

FolderHoldings::FolderHoldings(const std::filesystem::path& folder, const MediaList& list, bool write)
    : folder_(folder), record_(ArchiveRecord::load(folder)) {
  const auto present = archives_in_folder(folder);
  std::map<std::string, ArchiveRecord::Entry> rebuilt;
  // Built at the first archive that has to be read, so a folder the record fully knows costs no
  // indexing.
  std::optional<EntryMatcher> matcher;
  for (const auto& [name, bytes] : present) {
    // Used without a check below, since archives_in_folder() keeps only names that parse.
    const auto parsed = read_archive_name(name);
    long long& highest = highest_[parsed->base];
    // Raised before the archive is looked into, so the number of a damaged one counts in
    // last_number() too.
    highest = std::max(highest, parsed->number);
    const ArchiveRecord::Entry* known = record_.find(name);
    if (known != nullptr && known->bytes == bytes) {
      rebuilt[name] = *known;
      if (known->damaged) damaged_.push_back(name);
      continue;
    }
    // Not known, or not at this size: an earlier version's, a copy, the
    // record lost. What it holds is read from it.
    std::string why;
    const auto entries = read_archive_entries(folder / platform::path_from_utf8(name), &why);
    if (!entries) {
      std::string note = "A damaged archive holds nothing: " + name;
      note += " (" + why + ")";
      log::warning(note);
      damaged_.push_back(name);
      // Left out of rebuilt, so the record does not know it and the next scan tries to read it
      // again.
      continue;
    }
    if (!matcher) matcher.emplace(list.items);
    rebuilt[name] = ArchiveRecord::Entry{held_ids(*matcher, *entries), bytes};
  }
  for (const auto& [name, entry] : rebuilt) held_.insert(entry.ids.begin(), entry.ids.end());
  // Unpacked files hold their items too, also once their archives are gone.
  const auto unpacked = unpacked_item_ids(folder, list);
  held_.insert(unpacked.begin(), unpacked.end());
  // Compared before rebuilt is moved away. Archives gone from the folder are not in rebuilt, so
  // their old record entries count as a change as well.
  const bool changed = rebuilt != record_.entries();
  archives_ = std::move(rebuilt);
  if (changed && write) record_.replace(archives_);
}

long long FolderHoldings::last_number(const std::string& base) const {
  const auto found = highest_.find(base);
  return found == highest_.end() ? 0 : found->second;
}

void FolderHoldings::add(const std::string& archive, const std::vector<std::string>& ids, std::uint64_t bytes) {
  record_.add(archive, ids, bytes);
  archives_[archive] = ArchiveRecord::Entry{ids, bytes};
  held_.insert(ids.begin(), ids.end());
  const auto parsed = read_archive_name(archive);
  // Only ever raised: after number 7, adding number 3 leaves 7.
  if (parsed) highest_[parsed->base] = std::max(highest_[parsed->base], parsed->number);
}

}  // namespace brindlo
