#pragma once

#include <chrono>
#include <filesystem>

namespace brindlo {

// What a run that ended abruptly left in its folder goes: unfinished archives
// of ours that no process is writing, and, older than `min_age`, a
// half-written record or media cache and the temporary files of unpacking.
void tidy_download_folder(const std::filesystem::path& folder, std::chrono::seconds min_age);

}  // namespace brindlo
