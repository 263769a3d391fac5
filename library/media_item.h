#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace brindlo {

// What a run needs of one media item. The cache keeps the items whole; this
// is all that is read of them.
struct MediaItem {
  std::string id;                          // passed back verbatim
  long long file_size = 0;                 // absent, null or not a whole number: 0
  std::optional<std::string> captured_at;  // none when absent, null or empty
  std::string filename;                    // the camera's; empty when absent
};

struct MediaList {
  long long total = 0;
  std::vector<MediaItem> items;
};

// The one reader of media items, for the listing's answers and the cache
// file alike. Each reads JSON text: one item, or a whole media list
// ({"total_items": ..., "media": [...]}). Throws std::runtime_error for text
// that is not JSON of that shape, or an item without an id.
MediaItem read_media_item(std::string_view json);
MediaList read_media_list(std::string_view json);

}  // namespace brindlo
