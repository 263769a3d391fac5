#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/cancel_signal.h"

namespace brindlo {

// What the page's "After download" setting asks of each finished archive.
enum class AfterDownload {
  keep_zips,    // the archives only
  unpack,       // year/month folders, and the archives stay
  unpack_only,  // year/month folders, and each archive goes once unpacked
};

// "keep", "unpack" or "unpack_remove" (the request's `after_download`); any
// other value keeps the zips.
AfterDownload read_after_download(std::string_view value);

// One media file in the year/month folders.
struct UnpackedFile {
  std::string id;    // the media item it is
  std::string path;  // from the download folder, "/" between parts: "2024/05/GOPR0001.JPG"
  std::uint64_t size = 0;
  std::uint32_t crc = 0;
  bool operator==(const UnpackedFile&) const = default;
};

// An entry of the archive that holds a requested item.
struct UnpackEntry {
  std::string entry;  // its name in the archive, folders included
  std::string id;
  std::string filename;                    // the camera's; empty: the entry's own
  std::optional<std::string> captured_at;  // none: the entry's time in the archive
};

struct UnpackOutcome {
  enum class Stop {
    none,       // every entry is in the folders
    no_room,    // too little free space to begin: nothing was written
    disk_full,  // the disk filled: the files before it are whole, nothing is half-written
    damaged,    // an entry's data does not match its CRC: nothing of it was kept
    cancelled,
  };
  // The entries' files now in the folders, those already there included.
  std::vector<UnpackedFile> files;
  Stop stop = Stop::none;
  std::uint64_t needed = 0;  // bytes still to write when it began
  std::uint64_t free = 0;    // bytes free then
};

// Unpacks these entries of a finished archive into
// `{folder}/{YYYY}/{MM}/{camera file name}` by capture date. Each file is
// written under a temporary name beside its place, flushed, checked against
// the archive's CRC and only then renamed; the folders are flushed too, so a
// caller may remove the archive once this returns Stop::none. A name already
// held by another item (by `recorded`, or a file of other content) gets a
// suffix ("GOPR0001_2.JPG"). An item `recorded` as unpacked whose file is
// still there as recorded, or whose place already holds its very content, is
// not written again. Throws std::system_error when the archive cannot be read
// or a file cannot be written for a reason other than a full disk.
UnpackOutcome unpack_archive(const std::filesystem::path& archive, const std::filesystem::path& folder,
                             const std::vector<UnpackEntry>& entries, const std::vector<UnpackedFile>& recorded,
                             const CancelSignal* cancel = nullptr);

// Bytes the entries take once unpacked, for the free-space check.
std::uint64_t unpacked_size(const std::filesystem::path& archive, const std::vector<UnpackEntry>& entries);

// True when the file at `folder/file.path` is there with the recorded size.
bool unpacked_file_present(const std::filesystem::path& folder, const UnpackedFile& file);

// The files of the year/month folders, for a folder whose record is gone:
// their paths and sizes (no CRC: 0).
std::vector<UnpackedFile> files_in_month_folders(const std::filesystem::path& folder);

// Removes what a killed unpacking left in the year/month folders: temporary
// files untouched for `min_age` at least.
void tidy_unpack_folders(const std::filesystem::path& folder, std::chrono::seconds min_age) noexcept;

}  // namespace brindlo
