#include "library/folder_tidy.h"

#include <string>
#include <system_error>

#include "core/log.h"
#include "library/archive_names.h"
#include "library/archive_record.h"
#include "library/media_cache.h"
#include "library/run_loop.h"
#include "library/unpack.h"
#include "library/unpacked_record.h"
#include "platform/files.h"
#include "platform/path_text.h"

namespace brindlo {

void tidy_download_folder(const std::filesystem::path& folder, std::chrono::seconds min_age) {
  // A crash or a power cut can leave a partial archive of gigabytes behind.
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
    const std::string name = platform::path_to_utf8(entry.path().filename());
    if (!is_partial_archive(name)) continue;
    // Another program may be writing one here right now, into its own run.
    if (platform::remove_unless_written(entry.path())) {
      log::info("Removed an unfinished archive: " + name);
    } else {
      log::info("Left an archive another writer holds: " + name);
    }
  }
  // Archives that streamed in and never took their numbers: no record holds
  // them, so their items are fetched again.
  for (const auto& entry : std::filesystem::directory_iterator(incoming_folder(folder), error)) {
    if (platform::remove_unless_written(entry.path())) {
      log::info("Removed an archive that never took its number: " + platform::path_to_utf8(entry.path().filename()));
    }
  }
  std::filesystem::remove(incoming_folder(folder), error);  // when empty
  const std::string record = platform::path_to_utf8(archive_record_file(folder).filename());
  const std::string cache = platform::path_to_utf8(media_cache_file(folder).filename());
  const std::string unpacked = platform::path_to_utf8(unpacked_record_file(folder).filename());
  platform::remove_leftovers_beside(
      folder, [&](std::string_view target) { return target == record || target == cache || target == unpacked; },
      min_age);
  // Files a killed unpacking never renamed, whatever the setting is now.
  tidy_unpack_folders(folder, min_age);
}

}  // namespace brindlo
