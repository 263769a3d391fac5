/*
 * Unpacks chosen entries of a zip into year/month folders, and lists, checks or tidies the files
 * there. unpack_archive works in passes: it settles a place for every entry, compares the bytes
 * still to write with the free space, copies the entries one by one, then flushes the folders that
 * gained files. Each copy goes through a PendingFile, which takes its final name only after size
 * and CRC match and otherwise removes itself. A full disk, damage or a cancel comes back as the
 * outcome's stop, while an unreadable archive and other write errors are thrown.
 */
#include "library/unpack.h"

#include <zip.h>
#include <zlib.h>

#include <cstdio>
#include <cstring>
#include <ctime>
#include <map>
#include <memory>
#include <set>
#include <stdexcept>
#include <system_error>
#include <unordered_map>
#include <utility>

#include "core/log.h"
#include "library/date_filter.h"
#include "platform/files.h"

namespace brindlo {
namespace {

namespace fs = std::filesystem;

// Large reads keep unpacking near the disk's speed.
constexpr std::size_t kReadSize = 1024UL * 1024;
// Writeback is started every so often, so each file's flush stays short.
constexpr std::uint64_t kWritebackStep = 32ULL * 1024 * 1024;
// Suffixes tried for a name held by other items before giving up.
constexpr int kMaxSuffix = 100000;

// The archive is only read, so it is discarded, which frees the handle without trying to write
// anything back.
struct ZipCloser {
  void operator()(zip_t* archive) const { zip_discard(archive); }
};
using Archive = std::unique_ptr<zip_t, ZipCloser>;

struct EntryCloser {
  void operator()(zip_file_t* entry) const { zip_fclose(entry); }
};
using Entry = std::unique_ptr<zip_file_t, EntryCloser>;

// The io_error code matters: unpack_archive tells a full disk from other failures by the code, so
// these go on to its caller.
[[noreturn]] void fail_archive(const fs::path& archive, const std::string& what) {
  throw std::system_error(std::make_error_code(std::errc::io_error), "cannot unpack " + archive.string() + ": " + what);
}

Archive open_archive(const fs::path& path) {
  int code = 0;
  Archive archive(zip_open(path.c_str(), ZIP_RDONLY, &code));
  if (!archive) {
    // When zip_open fails there is no handle to ask for the reason, only the code. The text
    // belongs to the zip_error_t, so it is copied into why before zip_error_fini frees it.
    zip_error_t error;
    zip_error_init_with_code(&error, code);
    const std::string why = zip_error_strerror(&error);
    zip_error_fini(&error);
    fail_archive(path, why);
  }
  return archive;
}

zip_stat_t stat_entry(zip_t* archive, const std::string& name, const fs::path& path) {
  // Names are compared as raw bytes, without any conversion of their encoding, so entry must be
  // spelled exactly as the archive stores it.
  const zip_int64_t index = zip_name_locate(archive, name.c_str(), ZIP_FL_ENC_RAW);
  if (index < 0) fail_archive(path, "it lacks " + name);
  zip_stat_t stat;
  zip_stat_init(&stat);
  if (zip_stat_index(archive, static_cast<zip_uint64_t>(index), 0, &stat) != 0)
    fail_archive(path, zip_strerror(archive));
  // The size and CRC are what copy_entry checks the data against, and the method decides how it
  // reads them; libzip marks in valid which fields it really filled.
  const zip_uint64_t needs = ZIP_STAT_SIZE | ZIP_STAT_CRC | ZIP_STAT_COMP_METHOD;
  if ((stat.valid & needs) != needs) fail_archive(path, "an entry lacks its size or CRC");
  return stat;
}

// The last part of a name, fit for every file system we write to.
std::string file_name_of(std::string_view name) {
  // Either kind of slash ends a folder part, so "100GOPRO\GX01.MP4" gives "GX01.MP4" too.
  const auto slash = name.find_last_of("/\\");
  if (slash != std::string_view::npos) name.remove_prefix(slash + 1);
  std::string clean;
  for (const char c : name) {
    const auto u = static_cast<unsigned char>(c);
    // Bytes from 0x80 up are kept, so UTF-8 names survive. The control test has to come first,
    // because strchr would also find a zero byte, at the end of its list.
    if (u >= 0x20 && u != 0x7f && std::strchr(":*?\"<>|", c) == nullptr) clean += c;
  }
  // Trailing dots and spaces are dropped by some systems, so names would meet.
  while (!clean.empty() && (clean.back() == '.' || clean.back() == ' ')) clean.pop_back();
  // May be empty: ".." loses both dots, for example. The caller then turns to its next source for
  // a name.
  return clean;
}

std::string two_digits(unsigned value) {
  char text[8];
  std::snprintf(text, sizeof text, "%02u", value % 100);
  return text;
}

// "2024/05" by the capture date, else by the entry's own time.
std::string month_folder(const UnpackEntry& entry, const zip_stat_t& stat) {
  if (entry.captured_at) {
    try {
      const std::chrono::year_month_day day{capture_day(*entry.captured_at)};
      return std::to_string(static_cast<int>(day.year())) + "/" + two_digits(static_cast<unsigned>(day.month()));
    } catch (const std::invalid_argument&) {
      // the entry's time stands in
    }
  }
  std::tm local{};
  // An entry without a time falls back to the epoch, which gives 1970/01, or 1969/12 where local
  // time is behind UTC.
  const std::time_t when = (stat.valid & ZIP_STAT_MTIME) != 0 ? stat.mtime : 0;
  // Zip times are local times; libzip turned them into a time_t with mktime.
  localtime_r(&when, &local);
  return std::to_string(local.tm_year + 1900) + "/" + two_digits(static_cast<unsigned>(local.tm_mon + 1));
}

// "GOPR0001.JPG", 2 -> "GOPR0001_2.JPG".
std::string with_suffix(const std::string& name, int n) {
  if (n == 1) return name;
  const auto dot = name.rfind('.');
  // A dot at the very start begins the name and not an extension, so ".clip" with 2 becomes
  // ".clip_2".
  const bool has_extension = dot != std::string::npos && dot != 0;
  const std::string stem = has_extension ? name.substr(0, dot) : name;
  const std::string extension = has_extension ? name.substr(dot) : "";
  return stem + "_" + std::to_string(n) + extension;
}

std::uint32_t crc_of_file(const fs::path& path) {
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path.c_str(), "rb"), std::fclose);
  if (!file) return 0;
  std::vector<char> buffer(kReadSize);
  uLong crc = crc32_z(0, nullptr, 0);
  std::size_t n = 0;
  while ((n = std::fread(buffer.data(), 1, buffer.size(), file.get())) > 0)
    crc = crc32_z(crc, reinterpret_cast<const Bytef*>(buffer.data()), n);
  return static_cast<std::uint32_t>(crc);
}

// One file as it is written: under a temporary name beside its place, removed
// on any way out until it takes its name.
class PendingFile {
 public:
  // The temporary file lies in the target's own folder, so the rename in commit stays within one
  // file system. That folder must exist by now.
  explicit PendingFile(const fs::path& target)
      : file_(platform::OutputFile::create_beside(target, platform::Access::shared)) {}
  // Not copyable, since two owners would both close and remove the one file.
  PendingFile(const PendingFile&) = delete;
  PendingFile& operator=(const PendingFile&) = delete;
  ~PendingFile() {
    // Once committed, the file bears its final name and there is nothing left to remove.
    if (done_) return;
    try {
      file_.close();
    } catch (const std::system_error&) {
      // removed below either way
    }
    platform::remove_file(file_.path());
  }

  void write(const char* data, std::size_t n) {
    file_.write({data, n});
    // The CRC runs over the bytes as they are written, so no second read of the file is needed to
    // check it.
    crc_ = crc32_z(crc_, reinterpret_cast<const Bytef*>(data), n);
    written_ += n;
    // With reads of 1 MiB, every 32nd write hands the last 32 MiB to the disk, and flush_data in
    // commit finds little left to do.
    if (written_ - flushed_ >= kWritebackStep) {
      file_.start_writeback(flushed_, written_ - flushed_);
      flushed_ = written_;
    }
  }

  std::uint32_t crc() const { return static_cast<std::uint32_t>(crc_); }

  // The data is flushed before the rename, so the final name never stands for content that is not
  // on disk yet. done_ is set last: if any step throws, the destructor still removes the temporary
  // file.
  void commit(const fs::path& target) {
    file_.flush_data();
    file_.close();
    platform::rename_file(file_.path(), target);
    done_ = true;
  }

 private:
  platform::OutputFile file_;
  uLong crc_ = crc32_z(0, nullptr, 0);
  std::uint64_t written_ = 0;
  std::uint64_t flushed_ = 0;
  bool done_ = false;
};

struct Copied {
  bool ok = false;
  bool cancelled = false;
};

// Copies one entry to `target`; false when its data does not match its CRC.
Copied copy_entry(zip_t* archive, const fs::path& archive_path, std::uint64_t index, const zip_stat_t& stat,
                  const fs::path& target, std::vector<char>& buffer, const CancelSignal* cancel) {
  // Stored data is read as it lies, so its CRC is worked out once, here.
  const zip_flags_t flags = stat.comp_method == ZIP_CM_STORE ? ZIP_FL_COMPRESSED : 0;
  Entry entry(zip_fopen_index(archive, index, flags));
  if (!entry) fail_archive(archive_path, zip_strerror(archive));
  PendingFile file(target);
  std::uint64_t total = 0;
  for (;;) {
    // Asked before each read, so a cancel waits for one buffer at most. Returning here lets
    // PendingFile remove the part already written.
    if (cancel != nullptr && cancel->is_set()) return {false, true};
    const zip_int64_t n = zip_fread(entry.get(), buffer.data(), buffer.size());
    if (n < 0) {
      log::warning("An entry of " + archive_path.filename().string() +
                   " cannot be read: " + zip_file_strerror(entry.get()));
      // A read error is answered like a CRC mismatch, so unpack_archive stops with damaged and
      // does not throw.
      return {};
    }
    if (n == 0) break;
    file.write(buffer.data(), static_cast<std::size_t>(n));
    total += static_cast<std::uint64_t>(n);
  }
  // Nothing has the final name yet, so a mismatch leaves no trace at the target.
  if (total != stat.size || file.crc() != stat.crc) return {};
  file.commit(target);
  return {true, false};
}

std::string generic(const fs::path& relative) { return relative.generic_string(); }

}  // namespace

// An unknown value falls to keep_zips, so a misspelt setting never costs an archive.
AfterDownload read_after_download(std::string_view value) {
  if (value == "unpack") return AfterDownload::unpack;
  if (value == "unpack_remove") return AfterDownload::unpack_only;
  return AfterDownload::keep_zips;
}

// Only type and size are compared, not the CRC, which would mean reading the whole file. A
// symbolic link does not count as the file, even if it points to one.
bool unpacked_file_present(const fs::path& folder, const UnpackedFile& file) {
  std::error_code error;
  const fs::path path = folder / fs::path(file.path);
  const auto status = fs::symlink_status(path, error);
  return !error && fs::is_regular_file(status) && fs::file_size(path, error) == file.size && !error;
}

std::uint64_t unpacked_size(const fs::path& archive_path, const std::vector<UnpackEntry>& entries) {
  const Archive archive = open_archive(archive_path);
  std::uint64_t total = 0;
  for (const auto& entry : entries) total += stat_entry(archive.get(), entry.entry, archive_path).size;
  return total;
}

UnpackOutcome unpack_archive(const fs::path& archive_path, const fs::path& folder,
                             const std::vector<UnpackEntry>& entries, const std::vector<UnpackedFile>& recorded,
                             const CancelSignal* cancel) {
  UnpackOutcome outcome;
  const Archive archive = open_archive(archive_path);
  // Points into recorded, which stays unchanged during the call. If an id is recorded twice, the
  // later record counts here.
  std::unordered_map<std::string, const UnpackedFile*> by_id;
  std::map<std::string, std::string> owner;  // path -> id, of every recorded file
  for (const auto& file : recorded) {
    by_id[file.id] = &file;
    // A recorded path stays taken for other items even when its file is gone.
    owner[file.path] = file.id;
  }

  // Where each entry goes, settled before anything is written so the space
  // check counts only what is to be written.
  struct Plan {
    const UnpackEntry* entry;
    zip_stat_t stat;
    std::string relative;
    bool write;
    const UnpackedFile* known = nullptr;  // recorded and still there
  };
  std::vector<Plan> plans;
  for (const auto& entry : entries) {
    const zip_stat_t stat = stat_entry(archive.get(), entry.entry, archive_path);
    if (const auto known = by_id.find(entry.id);
        known != by_id.end() && unpacked_file_present(folder, *known->second)) {
      // The recorded path is kept even if the entry's name or date would now lead elsewhere, so
      // the item is not unpacked a second time.
      plans.push_back({&entry, stat, known->second->path, false, known->second});
      continue;
    }
    // The camera's name comes first, then the entry's own, then the id; "media" is left when all
    // of them clean to nothing.
    std::string name = file_name_of(entry.filename);
    if (name.empty()) name = file_name_of(stat.name != nullptr ? stat.name : "");
    if (name.empty()) name = file_name_of(entry.id);
    if (name.empty()) name = "media";
    const std::string month = month_folder(entry, stat);
    Plan plan{&entry, stat, {}, true, nullptr};
    // Tries the plain name, then _2, _3 and so on, until one is free or already holds this
    // content. If another item owns 2024/05/GOPR0001.JPG, this one gets 2024/05/GOPR0001_2.JPG.
    for (int n = 1; n <= kMaxSuffix && plan.relative.empty(); ++n) {
      const std::string relative = month + "/" + with_suffix(name, n);
      const auto held = owner.find(relative);
      // A path recorded for this same id is no obstacle, so an item whose file was deleted gets
      // its old name back.
      if (held != owner.end() && held->second != entry.id) continue;
      std::error_code error;
      const fs::path target = folder / fs::path(relative);
      if (fs::exists(fs::symlink_status(target, error))) {
        // Its very content is already there: an earlier run unpacked it and
        // ended before it could say so.
        if (fs::is_regular_file(fs::symlink_status(target, error)) && fs::file_size(target, error) == stat.size &&
            !error && crc_of_file(target) == stat.crc) {
          // known stays null here, so the result below gets a fresh record with the archive's size
          // and CRC.
          plan.write = false;
        } else {
          continue;
        }
      }
      plan.relative = relative;
    }
    if (plan.relative.empty()) fail_archive(archive_path, "no free name for " + name);
    // Claimed at once, because nothing is on disk yet: a second entry of this archive with the
    // same name and month must see it as taken and move on to _2.
    owner[plan.relative] = entry.id;
    if (plan.write) outcome.needed += stat.size;
    plans.push_back(std::move(plan));
  }

  outcome.free = platform::free_space(folder);
  // An exact fit passes. Entries already in place add nothing to needed, so an archive that is
  // fully unpacked passes even on a full disk.
  if (outcome.needed > outcome.free) {
    outcome.stop = UnpackOutcome::Stop::no_room;
    return outcome;
  }

  std::vector<char> buffer(kReadSize);
  std::set<fs::path> touched;
  for (const Plan& plan : plans) {
    const fs::path target = folder / fs::path(plan.relative);
    if (plan.write) {
      Copied copied;
      try {
        fs::create_directories(target.parent_path());
        copied = copy_entry(archive.get(), archive_path, plan.stat.index, plan.stat, target, buffer, cancel);
      } catch (const std::system_error& error) {  // filesystem_error too
        // By now PendingFile has removed the unfinished file, so only the reason is left to sort
        // out.
        if (!platform::is_disk_full(error.code())) throw;
        log::error(std::string("Disk full while unpacking: ") + error.what());
        outcome.stop = UnpackOutcome::Stop::disk_full;
        // Leaves the loop but not the function, so the folders of the files finished before this
        // are still flushed below.
        break;
      }
      if (copied.cancelled) {
        outcome.stop = UnpackOutcome::Stop::cancelled;
        break;
      }
      if (!copied.ok) {
        log::warning("An entry of " + archive_path.filename().string() + " does not match its CRC.");
        outcome.stop = UnpackOutcome::Stop::damaged;
        break;
      }
      touched.insert(target.parent_path());
    }
    // Reached only when the entry's file is in place, so after an early stop files lists just the
    // finished ones.
    outcome.files.push_back(plan.known != nullptr
                                ? *plan.known
                                : UnpackedFile{plan.entry->id, generic(plan.relative), plan.stat.size, plan.stat.crc});
  }
  // The new names on disk too, before anyone relies on them.
  try {
    // A new name is kept in its parent folder: the file in the month, the month in the year, the
    // year in the download folder. So all three levels are flushed.
    for (const auto& month : touched) {
      platform::flush_folder(month);
      platform::flush_folder(month.parent_path());
    }
    if (!touched.empty()) platform::flush_folder(folder);
  } catch (const std::system_error& error) {
    if (!platform::is_disk_full(error.code())) throw;
    // Replaces whatever stop was set, none included, so a caller does not take names that may not
    // be on disk for finished work.
    outcome.stop = UnpackOutcome::Stop::disk_full;
  }
  return outcome;
}

namespace {

// Each year/month folder of the download folder.
void for_each_month_folder(const fs::path& folder, const std::function<void(const fs::path&)>& visit) noexcept {
  // Only the form is tested, four digits and then two, so other folders the user keeps here are
  // passed over.
  const auto digits = [](const std::string& name, std::size_t n) {
    return name.size() == n && name.find_first_not_of("0123456789") == std::string::npos;
  };
  std::error_code error;
  for (fs::directory_iterator years(folder, error), end; !error && years != end; years.increment(error)) {
    if (!digits(years->path().filename().string(), 4) || !years->is_directory(error)) continue;
    // Each year has its own error, so a failure while listing one year's months does not end the
    // walk over the other years.
    std::error_code inner;
    for (fs::directory_iterator months(years->path(), inner); !inner && months != end; months.increment(inner)) {
      if (digits(months->path().filename().string(), 2) && months->is_directory(inner)) visit(months->path());
    }
  }
}

}  // namespace

std::vector<UnpackedFile> files_in_month_folders(const fs::path& folder) {
  std::vector<UnpackedFile> files;
  for_each_month_folder(folder, [&](const fs::path& month) {
    std::error_code error;
    for (fs::directory_iterator it(month, error), end; !error && it != end; it.increment(error)) {
      const std::string name = it->path().filename().string();
      std::error_code status;
      // Names that start with a dot are left out, as is anything that is not a regular file.
      if (name.empty() || name[0] == '.' || !it->is_regular_file(status)) continue;
      const auto size = it->file_size(status);
      if (status) continue;
      // The id stays empty, since a file's place does not tell which media item it is.
      files.push_back({{}, generic(fs::relative(it->path(), folder, status)), size, 0});
    }
  });
  return files;
}

// The test accepts every name it is asked about, so min_age is the one condition set here; it must
// be long enough to spare files that are still being written.
void tidy_unpack_folders(const fs::path& folder, std::chrono::seconds min_age) noexcept {
  for_each_month_folder(folder, [&](const fs::path& month) {
    platform::remove_leftovers_beside(
        month, [](std::string_view) { return true; }, min_age);
  });
}

}  // namespace brindlo
