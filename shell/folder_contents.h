#pragma once

#include <filesystem>

#include "core/json.h"

namespace brindlo {

// What a download folder holds, for the page's "In this folder" view: each
// archive of ours there, with the capture-date span, number and size of what
// it holds, and how much of the listed library the folder has. Reads the
// folder's record and media list; writes nothing.
//
// {"archives": [{"name", "items", "bytes", "earliest", "latest", "damaged"}],
//  "archive_bytes", "listed", "library_items", "in_folder"}
// Archives come by base name, then number. Dates are YYYY-MM-DD, or null
// when the folder has no media list to date them by.
Json folder_contents(const std::filesystem::path& folder);

}  // namespace brindlo
