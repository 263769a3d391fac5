#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/cancel_signal.h"
#include "core/json.h"
#include "library/media_item.h"

namespace brindlo {

// What a folder holds against the library's media list.
struct FolderReport {
  struct HeldTwice {
    MediaItem item;
    std::vector<std::string> archives;  // every archive that holds it, in name order
    std::uint64_t extra_bytes = 0;      // what the copies beyond the first take
  };
  bool listed = false;               // the folder has a media list to compare with
  bool cancelled = false;            // the check stopped early; the rest of the report is partial
  long long archives = 0;            // archives of ours in the folder
  long long items_in_folder = 0;     // library items some whole archive or unpacked file holds
  std::vector<MediaItem> missing;    // library items neither holds, in list order
  std::vector<std::string> damaged;  // archives that cannot be opened, or whose data fails its CRC
  std::vector<HeldTwice> held_twice;
  std::uint64_t twice_bytes = 0;  // the sum of extra_bytes
  // For the page: the counts, the missing items' file names and capture dates,
  // the damaged archives, the items held twice and their space.
  Json to_json() const;
};

// Reads every archive of the folder through, entries and CRCs, and compares
// what they hold with the media list. Writes nothing but the folder's rebuilt
// archive record.
class FolderCheck {
 public:
  // (bytes read so far, bytes to read, the archive being read); called from
  // the checking threads, one call at a time.
  using Progress = std::function<void(std::uint64_t done, std::uint64_t total, const std::string& archive)>;
  // `threads` archives are read at once (0: a choice by the machine's cores).
  explicit FolderCheck(const CancelSignal& cancel, Progress progress = {}, unsigned threads = 0);

  FolderReport check(const std::filesystem::path& folder, const MediaList& list) const;

 private:
  const CancelSignal& cancel_;
  Progress progress_;
  unsigned threads_;
};

// The folder's own media list (its cache file); nothing when it has none.
// Throws std::runtime_error for a cache that cannot be read.
std::optional<MediaList> folder_media_list(const std::filesystem::path& folder);

}  // namespace brindlo
