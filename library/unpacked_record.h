#pragma once

#include <filesystem>
#include <string>
#include <unordered_set>
#include <vector>

#include "library/archive_record.h"
#include "library/media_item.h"
#include "library/unpack.h"

namespace brindlo {

// The files unpacked into the year/month folders, with their sizes and CRCs,
// kept in a file of our own beside the archives, so a later run neither
// unpacks an item twice nor misses one, also once its archive is gone. Its
// name never passes for an archive.
class UnpackedRecord {
 public:
  // The folder's; empty when there is none or it cannot be read (then what
  // the year/month folders hold is unpacked again, or fetched again).
  static UnpackedRecord load(const std::filesystem::path& folder);

  const std::vector<UnpackedFile>& files() const { return files_; }
  // The items whose files are still in the folders as recorded.
  std::unordered_set<std::string> present_ids() const;

  // Records these files, in place of any of the same items, and writes the
  // file through the atomic writer. Throws std::runtime_error when it cannot.
  void add(const std::vector<UnpackedFile>& files);

 private:
  std::filesystem::path folder_;
  std::vector<UnpackedFile> files_;
};

std::filesystem::path unpacked_record_file(const std::filesystem::path& folder);

// After an archive is whole: its entries unpacked into the year/month folders
// and recorded, and, when the request says so and every entry is out, the
// archive removed. A full disk or a damaged entry keeps the archive; a full
// disk while recording is a full disk too (the files are whole, and a later
// run finds them by their content).
UnpackOutcome unpack_finished_archive(const std::filesystem::path& folder, const std::string& archive,
                                      const std::vector<UnpackEntry>& entries, AfterDownload after,
                                      UnpackedRecord& record, const CancelSignal& cancel);

// The items of the list whose files are in the year/month folders: by the
// record of unpacked files, or, without one, by file name and size as an
// archive's entries are matched.
std::unordered_set<std::string> unpacked_item_ids(const std::filesystem::path& folder, const MediaList& list);

// How unpacking the archives already in the folder ended.
struct HeldUnpacking {
  UnpackOutcome::Stop stop = UnpackOutcome::Stop::none;
  std::string archive;       // the one it stopped at
  std::uint64_t needed = 0;  // for no_room: bytes it needed, and had
  std::uint64_t free = 0;
};

// The archives of the folder whose items are not all in the year/month
// folders (a full disk or a kill stopped their unpacking, or the setting
// changed): unpacked now, and removed when asked and every entry is out.
// Stops at the first full disk or archive without room. Throws as
// unpack_finished_archive does.
HeldUnpacking unpack_held_archives(const std::filesystem::path& folder,
                                   const std::map<std::string, ArchiveRecord::Entry>& archives, const MediaList& list,
                                   AfterDownload after, UnpackedRecord& record, const CancelSignal& cancel);

}  // namespace brindlo
