/*
 * Lists the files of a zip archive and, on request, reads all their data to test it. Both public
 * functions open the archive with libzip's consistency checks and build the list from its
 * directory; check_archive_data then goes on to read each entry to its end. Failures come back as
 * nothing, with the reason in `why` if the caller gave one.
 */
#include "library/archive_entries.h"

#include <zip.h>

#include <memory>

namespace brindlo {
namespace {

// Big reads: the data goes by once, from the disk straight into the CRC.
constexpr std::size_t kReadBlock = 4 << 20;

// Discards rather than closes, as nothing is ever changed; unique_ptr skips the call for null.
struct Closer {
  void operator()(zip_t* archive) const { zip_discard(archive); }
};
using Archive = std::unique_ptr<zip_t, Closer>;

Archive open_archive(const std::filesystem::path& file, std::string* why) {
  int code = 0;
  zip_t* archive = zip_open(file.c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &code);
  if (archive == nullptr && why != nullptr) {
    zip_error_t error;
    zip_error_init_with_code(&error, code);
    *why = std::string("not a whole zip archive: ") + zip_error_strerror(&error);
    zip_error_fini(&error);
  }
  return Archive(archive);
}

// One unreadable entry fails the whole list. A size or CRC that libzip does not mark as valid
// becomes 0.
std::optional<std::vector<ArchiveEntry>> entries_of(zip_t* archive, std::string* why) {
  const zip_int64_t count = zip_get_num_entries(archive, 0);
  std::vector<ArchiveEntry> entries;
  // The count is -1 for a null archive, so it is clamped before the cast to an unsigned size.
  entries.reserve(static_cast<std::size_t>(std::max<zip_int64_t>(count, 0)));
  for (zip_int64_t i = 0; i < count; ++i) {
    zip_stat_t stat;
    zip_stat_init(&stat);
    if (zip_stat_index(archive, static_cast<zip_uint64_t>(i), 0, &stat) != 0 || (stat.valid & ZIP_STAT_NAME) == 0) {
      if (why != nullptr) *why = "an entry cannot be read: " + std::string(zip_strerror(archive));
      return std::nullopt;
    }
    std::string name = stat.name;
    if (!name.empty() && name.back() == '/') continue;  // a folder
    entries.push_back({std::move(name), (stat.valid & ZIP_STAT_SIZE) != 0 ? stat.size : 0,
                       (stat.valid & ZIP_STAT_CRC) != 0 ? stat.crc : 0});
  }
  return entries;
}

}  // namespace

std::optional<std::vector<ArchiveEntry>> read_archive_entries(const std::filesystem::path& file, std::string* why) {
  const Archive archive = open_archive(file, why);
  if (!archive) return std::nullopt;
  return entries_of(archive.get(), why);
}

std::optional<std::vector<ArchiveEntry>> check_archive_data(const std::filesystem::path& file,
                                                            const std::function<bool(std::uint64_t)>& read,
                                                            std::string* why) {
  const Archive archive = open_archive(file, why);
  if (!archive) return std::nullopt;
  auto entries = entries_of(archive.get(), why);
  if (!entries) return std::nullopt;
  const auto fail = [&](const std::string& text) -> std::optional<std::vector<ArchiveEntry>> {
    if (why != nullptr) *why = text;
    return std::nullopt;
  };
  const std::unique_ptr<char[]> block(new char[kReadBlock]);
  // Counts all entries, folders included, so i is the place in the archive and not in `entries`:
  // with "a/" and "a/b", a fault in the file is reported as entry 1.
  const zip_int64_t count = zip_get_num_entries(archive.get(), 0);
  for (zip_int64_t i = 0; i < count; ++i) {
    // libzip checks the CRC of an entry read whole, at its end.
    zip_file_t* entry = zip_fopen_index(archive.get(), static_cast<zip_uint64_t>(i), 0);
    if (entry == nullptr) return fail("an entry cannot be opened: " + std::string(zip_strerror(archive.get())));
    std::string broken;
    for (;;) {
      const zip_int64_t got = zip_fread(entry, block.get(), kReadBlock);
      if (got < 0) {
        broken = zip_file_strerror(entry);
        break;
      }
      if (got == 0) break;
      // An empty `read` means no progress calls and no way to stop.
      if (read && !read(static_cast<std::uint64_t>(got))) {
        broken = "stopped";
        break;
      }
    }
    // Closed before the result is looked at, so that no path out of the loop leaves the entry
    // open.
    zip_fclose(entry);
    if (!broken.empty()) return fail("entry " + std::to_string(i) + ": " + broken);
  }
  return entries;
}

}  // namespace brindlo
