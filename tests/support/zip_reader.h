#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace brindlo::testing {

struct ZipContents {
  bool complete = false;  // opened with ZIP_CHECKCONS and every entry read back (CRC checked)
  std::vector<std::string> names;
};

// Reads an archive through with libzip, as a user's unzip would.
ZipContents read_zip(const std::filesystem::path& file);

}  // namespace brindlo::testing
