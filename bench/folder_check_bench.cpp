// The folder check against unzip -tq: both read every entry of the same
// 4 GiB of archives and check its CRC, one after the other, in one run.
// Prints "name: value"; check_folder_vs_unzip_test is unzip's time over the
// check's (above 1: the check is faster).
//
//   folder_check_bench [SCRATCH_FOLDER]
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/cancel_signal.h"
#include "library/archive_names.h"
#include "library/folder_check.h"
#include "tools/devcloud/zip_stream.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kArchives = 32;
constexpr int kEntriesPerArchive = 16;
constexpr std::uint64_t kEntryBytes = 8ull << 20;  // 32 × 16 × 8 MiB = 4 GiB

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// Writes the archives as the cloud sends them (STORED), and the media list
// that names their entries.
brindlo::MediaList make_folder(const fs::path& folder) {
  brindlo::MediaList list;
  std::vector<char> block;
  for (int a = 0; a < kArchives; ++a) {
    std::vector<devcloud::ZipFile> files;
    for (int e = 0; e < kEntriesPerArchive; ++e) {
      const std::size_t n = static_cast<std::size_t>(a) * kEntriesPerArchive + static_cast<std::size_t>(e);
      char name[32];
      std::snprintf(name, sizeof name, "GX%06zu.MP4", n);
      files.push_back({name, kEntryBytes, static_cast<std::uint32_t>(n * 97 % devcloud::kPatternPeriod),
                       std::chrono::sys_seconds{std::chrono::seconds{1700000000 + static_cast<long long>(n)}}});
      brindlo::MediaItem item;
      item.id = "id" + std::to_string(n);
      item.filename = name;
      item.file_size = static_cast<long long>(kEntryBytes);
      list.items.push_back(item);
    }
    const devcloud::ZipStream zip(files);
    std::ofstream out(folder / brindlo::archive_name("Bench", a + 1, kArchives), std::ios::binary);
    for (std::uint64_t at = 0; at < zip.size();) {
      const auto view = zip.view(at, 1 << 20);
      out.write(view.data(), static_cast<std::streamsize>(view.size()));
      at += view.size();
    }
  }
  list.total = static_cast<long long>(list.items.size());
  return list;
}

// unzip -tq on each archive in turn; false when one does not test clean.
bool unzip_all(const fs::path& folder) {
  for (const auto& entry : fs::directory_iterator(folder)) {
    if (entry.path().extension() != ".zip") continue;
    const pid_t pid = fork();
    if (pid == 0) {
      std::freopen("/dev/null", "w", stdout);
      execlp("unzip", "unzip", "-tq", entry.path().c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  const fs::path scratch = argc > 1 ? fs::path(argv[1]) : fs::temp_directory_path();
  const fs::path folder = scratch / ("brindlo-folder-check-" + std::to_string(getpid()));
  fs::create_directories(folder);
  const brindlo::MediaList list = make_folder(folder);

  // Both read from the page cache: one pass first so neither pays for the disk.
  const auto warm = Clock::now();
  const bool unzip_clean = unzip_all(folder);
  const double warm_seconds = seconds_since(warm);

  const auto unzip_start = Clock::now();
  const bool unzip_again = unzip_all(folder);
  const double unzip_seconds = seconds_since(unzip_start);

  brindlo::CancelSignal cancel;
  const brindlo::FolderCheck check(cancel);
  const auto check_start = Clock::now();
  const brindlo::FolderReport report = check.check(folder, list);
  const double check_seconds = seconds_since(check_start);
  fs::remove_all(folder);

  const double gib = static_cast<double>(kArchives) * kEntriesPerArchive * static_cast<double>(kEntryBytes) /
                     (1024.0 * 1024.0 * 1024.0);
  const bool whole = report.damaged.empty() && report.missing.empty() &&
                     report.items_in_folder == static_cast<long long>(list.items.size());
  if (!unzip_clean || !unzip_again || !whole) {
    std::fprintf(stderr, "folder_check_bench: the archives did not check clean (unzip %d, check %d)\n",
                 unzip_clean && unzip_again, whole);
    return 1;
  }
  std::printf("check_folder_gib: %.1f\n", gib);
  std::printf("check_folder_unzip_first_pass_seconds: %.2f\n", warm_seconds);
  std::printf("check_folder_unzip_seconds: %.2f\n", unzip_seconds);
  std::printf("check_folder_seconds: %.2f\n", check_seconds);
  std::printf("check_folder_gib_per_second: %.2f\n", gib / check_seconds);
  std::printf("check_folder_vs_unzip_test: %.2f\n", unzip_seconds / check_seconds);
  return 0;
}
