#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace brindlo {

// One file of a zip archive, as its central directory gives it.
struct ArchiveEntry {
  std::string name;  // as stored, folders included
  std::uint64_t size = 0;
  std::uint32_t crc = 0;
};

// The files of a whole archive, from its central directory (folders left
// out); nothing when the file is no whole zip archive, and then `why` says why.
std::optional<std::vector<ArchiveEntry>> read_archive_entries(const std::filesystem::path& file,
                                                              std::string* why = nullptr);

// Reads every file of the archive through and checks it against its CRC.
// `read` gets the bytes as they are read and returns false to stop (then the
// result is nothing, as for a damaged archive). The entries when all is well;
// otherwise nothing, with `why`.
std::optional<std::vector<ArchiveEntry>> check_archive_data(const std::filesystem::path& file,
                                                            const std::function<bool(std::uint64_t)>& read,
                                                            std::string* why = nullptr);

}  // namespace brindlo
