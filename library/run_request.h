#pragma once

#include <filesystem>
#include <string>

#include "core/json.h"
#include "library/unpack.h"

namespace brindlo {

// A download request as the run reads it.
struct RunRequest {
  std::filesystem::path folder;
  std::string base;  // cleaned for file names
  long long per_page = 0;
  long long max_zips = 0;
  long long retries = 0;
  Json date_filter;
  int archives_at_once = 1;  // 1 to kMaxArchivesAtOnce; absent: 1, as earlier versions did
  AfterDownload after_download = AfterDownload::keep_zips;
};

// The most archives a run downloads at once.
inline constexpr int kMaxArchivesAtOnce = 4;

// Throws std::invalid_argument for a member that is missing or not a whole
// number, and BaseNameRefused for a base name that can be no file name.
RunRequest read_run_request(const Json& request);

}  // namespace brindlo
