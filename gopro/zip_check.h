#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

namespace brindlo {

// True when the file is a whole zip archive: its end-of-central-directory
// record (zip64 included) is there and agrees with the file. Reads the
// directory, not the data. Otherwise `why` says what is wrong. `entries`,
// when given, gets the number of entries of a whole archive.
bool is_complete_zip(const std::filesystem::path& file, std::string& why, std::int64_t* entries = nullptr);

}  // namespace brindlo
