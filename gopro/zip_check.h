#pragma once

#include <filesystem>
#include <string>

namespace brindlo {

// True when the file is a whole zip archive: its end-of-central-directory
// record (zip64 included) is there and agrees with the file. Reads the
// directory, not the data. Otherwise `why` says what is wrong.
bool is_complete_zip(const std::filesystem::path& file, std::string& why);

}  // namespace brindlo
