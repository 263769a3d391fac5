#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "core/json.h"
#include "library/archive_record.h"
#include "library/media_item.h"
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

inline constexpr int kMaxArchivesAtOnce = 4;

// Throws std::invalid_argument for a member that is missing or not a whole
// number, and for a base name that can be no file name.
RunRequest read_run_request(const Json& request);

// Where a run in a folder goes on: after the highest archive number for the
// base, and, when the record knows every archive there, with the media they
// do not hold yet.
struct ResumePoint {
  long long last = 0;
  std::vector<std::string> names;  // the base's archives in the folder
  ArchiveRecord record;
  std::optional<std::unordered_set<std::string>> done;
};
ResumePoint resume_point(const std::filesystem::path& folder, const std::string& base);

// What a run of these media will do, for the page: items, their size, the
// archives and their numbers, the capture-date span.
Json describe_plan(const std::vector<MediaItem>& media, long long per_page, long long last);

}  // namespace brindlo
