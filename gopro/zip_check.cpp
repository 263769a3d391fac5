/*
 * Tells whether a file opens as a consistent zip archive, using libzip's own checks, and reports
 * the reason or the entry count.
 */
#include "gopro/zip_check.h"
#include "platform/path_text.h"

#include <zip.h>

namespace brindlo {

bool is_complete_zip(const std::filesystem::path& file, std::string& why, std::int64_t* entries) {
  int code = 0;
  // libzip reads a name as UTF-8 on every platform.
  zip_t* archive = zip_open(platform::path_to_utf8(file).c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &code);
  if (archive == nullptr) {
    zip_error_t error;
    zip_error_init_with_code(&error, code);
    why = std::string("not a complete zip archive: ") + zip_error_strerror(&error);
    zip_error_fini(&error);
    return false;
  }
  if (entries != nullptr) *entries = zip_get_num_entries(archive, 0);
  // Closes without writing anything back; the count must be taken before this.
  zip_discard(archive);
  return true;
}

}  // namespace brindlo
