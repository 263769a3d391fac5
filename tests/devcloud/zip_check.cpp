/*
 * Opens an archive with libzip, from memory or from a file, and reports its entries and whether
 * their data reads back. Both entry points differ only in how they open; on success they hand the
 * archive to one shared routine that lists, reads and closes it. On failure the result holds
 * opened as false.
 */
#include "tests/devcloud/zip_check.h"

#include <zip.h>

namespace devcloud::test {
namespace {

// Reads to the very end because libzip compares the CRC only there. A last count of 0 means the
// end was reached and a negative one an error. The close comes first in the return expression, so
// it happens even after a failed read.
bool read_entry(zip_t* z, std::uint64_t index) {
  zip_file_t* f = zip_fopen_index(z, index, 0);
  if (f == nullptr) return false;
  std::vector<char> buf(1 << 16);
  zip_int64_t n = 0;
  while ((n = zip_fread(f, buf.data(), buf.size())) > 0) {
  }
  const bool ok = n == 0;
  return zip_fclose(f) == 0 && ok;
}

// Takes over z and closes it before returning.
ZipCheck describe(zip_t* z, const std::vector<std::uint64_t>& read_indices, bool read_all) {
  ZipCheck out;
  out.opened = true;
  const zip_int64_t count = zip_get_num_entries(z, 0);
  for (zip_int64_t i = 0; i < count; ++i) {
    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_stat_index(z, static_cast<zip_uint64_t>(i), 0, &st) != 0) break;
    out.entries.push_back({st.name, st.size, st.crc});
  }
  // If an entry could not be described the list is short, and nothing is read. With no entries
  // asked for, contents_ok says no more than that the list is complete.
  out.contents_ok = out.entries.size() == static_cast<std::size_t>(count);
  if (read_all) {
    for (zip_int64_t i = 0; i < count && out.contents_ok; ++i)
      out.contents_ok = read_entry(z, static_cast<std::uint64_t>(i));
  } else {
    for (const std::uint64_t i : read_indices)
      if (out.contents_ok) out.contents_ok = read_entry(z, i);
  }
  zip_close(z);
  return out;
}

}  // namespace

ZipCheck check_zip_bytes(const std::string& bytes, bool read_all) {
  zip_error_t error;
  zip_error_init(&error);
  // The 0 leaves the memory with the caller, so bytes must outlive the archive.
  zip_source_t* src = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &error);
  ZipCheck out;
  if (src == nullptr) return out;
  zip_t* z = zip_open_from_source(src, ZIP_CHECKCONS | ZIP_RDONLY, &error);
  if (z == nullptr) {
    out.error = zip_error_code_zip(&error);
    // A successful open passes the source to the archive; after a failed one it must be freed
    // here.
    zip_source_free(src);
    zip_error_fini(&error);
    return out;
  }
  zip_error_fini(&error);
  return describe(z, {}, read_all);
}

ZipCheck check_zip_file(const std::string& path, const std::vector<std::uint64_t>& read_indices) {
  int error = 0;
  zip_t* z = zip_open(path.c_str(), ZIP_CHECKCONS | ZIP_RDONLY, &error);
  if (z == nullptr) {
    ZipCheck out;
    out.error = error;
    return out;
  }
  return describe(z, read_indices, false);
}

}  // namespace devcloud::test
