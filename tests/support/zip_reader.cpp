/*
 * Opens an archive with libzip and reads every entry to its end, so that a missing, inconsistent
 * or corrupt file comes back with complete still false. After a failure, names holds only the
 * entries reached so far.
 */
#include "tests/support/zip_reader.h"

#include <zip.h>

#include "platform/path_text.h"

namespace brindlo::testing {

ZipContents read_zip(const std::filesystem::path& file) {
  ZipContents contents;
  int code = 0;
  zip_t* archive = zip_open(platform::path_to_utf8(file).c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &code);
  if (archive == nullptr) return contents;
  bool ok = true;
  const zip_int64_t count = zip_get_num_entries(archive, 0);
  std::vector<char> buffer(1 << 16);
  for (zip_int64_t i = 0; i < count && ok; ++i) {
    const auto index = static_cast<zip_uint64_t>(i);
    const char* name = zip_get_name(archive, index, 0);
    zip_file_t* entry = zip_fopen_index(archive, index, 0);
    if (name == nullptr || entry == nullptr) {
      ok = false;
      break;
    }
    contents.names.emplace_back(name);
    zip_int64_t n = 0;
    // The bytes are dropped: libzip compares an entry's CRC only once it has been read to the end.
    // The loop stops with 0 there and with -1 on an error.
    while ((n = zip_fread(entry, buffer.data(), buffer.size())) > 0) {
    }
    ok = n == 0 && zip_fclose(entry) == 0;  // a CRC mismatch shows here
  }
  zip_discard(archive);
  contents.complete = ok;
  return contents;
}

}  // namespace brindlo::testing
