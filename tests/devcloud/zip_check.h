#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace devcloud::test {

struct ZipEntryInfo {
  std::string name;
  std::uint64_t size = 0;
  std::uint32_t crc = 0;
};

struct ZipCheck {
  bool opened = false;
  int error = 0;  // libzip's ZIP_ER_* when not opened
  std::vector<ZipEntryInfo> entries;
  // Every entry read in full without a CRC error (when asked to read).
  bool contents_ok = false;
};

// Opens with ZIP_CHECKCONS, which checks every local header against the
// central directory. read_indices lists the entries to read through (their
// CRC checked); read_all reads every entry.
ZipCheck check_zip_bytes(const std::string& bytes, bool read_all = true);
ZipCheck check_zip_file(const std::string& path, const std::vector<std::uint64_t>& read_indices);

}  // namespace devcloud::test
