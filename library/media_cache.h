#pragma once

#include <filesystem>
#include <string>

#include "library/media_item.h"

namespace brindlo {

// The cache file of a download folder.
std::filesystem::path media_cache_file(const std::filesystem::path& folder);

// Reads a media cache file. Throws when it is not JSON or lacks total_items
// or media.
MediaList load_media_cache(const std::filesystem::path& file);

// Writes the cache text and reads it back the way a later run will.
MediaList save_media_cache(const std::filesystem::path& file, const std::string& text);

// Drops repeated ids (the service's paging shifted while listing), keeping
// the first of each.
void drop_repeats(MediaList& list);

}  // namespace brindlo
