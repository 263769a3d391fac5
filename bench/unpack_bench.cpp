// Unpacking a 1 GiB archive into year/month folders, every file flushed, by
// Brindlo's unpacker, against `unzip -q` followed by `sync -f` on the same
// archive, one run each, back to back. Prints "name: value".
//
//   unpack_bench [FOLDER]   (default /var/tmp, or $BENCH_DIR)
#include <unistd.h>
#include <zip.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "library/unpack.h"
#include "tests/support/child_process.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kFiles = 32;
constexpr std::size_t kFileBytes = 32UL * 1024 * 1024;  // 32 files of 32 MiB: 1 GiB

// Media-like bytes that do not compress.
void write_member(const fs::path& file, std::uint64_t seed) {
  // The whole member is built in memory first: 32 MiB in 8-byte words is 4,194,304 of them.
  std::vector<std::uint64_t> block(kFileBytes / sizeof(std::uint64_t));
  // The 1 added keeps the state off zero for seed 0. A xorshift state of zero stays zero, and that
  // file would be all zeros.
  std::uint64_t x = seed * 0x9E3779B97F4A7C15ULL + 1;
  for (auto& word : block) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    word = x;
  }
  std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(block.data()), kFileBytes);
}

// Adds one stored member per file and the matching entry for the unpacker. libzip reads the member
// files when zip_close writes the archive, so they must stay in place until this returns.
bool make_archive(const fs::path& archive, const fs::path& members, std::vector<brindlo::UnpackEntry>& entries) {
  int code = 0;
  zip_t* zip = zip_open(archive.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &code);
  if (zip == nullptr) return false;
  for (int i = 0; i < kFiles; ++i) {
    const std::string name = "GX01" + std::to_string(1000 + i) + ".MP4";
    const fs::path member = members / name;
    write_member(member, static_cast<std::uint64_t>(i));
    zip_source_t* source = zip_source_file(zip, member.c_str(), 0, -1);
    const zip_int64_t at = zip_file_add(zip, name.c_str(), source, 0);
    if (at < 0) return false;
    // Stored, not deflated, so that neither contender's time goes into decompression.
    zip_set_file_compression(zip, static_cast<zip_uint64_t>(at), ZIP_CM_STORE, 0);
    // The months go round: files 0, 12 and 24 get month 1, file 11 gets month 12. With 32 files,
    // months 1 to 8 hold three each and 9 to 12 hold two.
    const int month = 1 + i % 12;
    entries.push_back({name, "m" + std::to_string(i), name,
                       "2024-" + std::string(month < 10 ? "0" : "") + std::to_string(month) + "-15T10:00:00Z"});
  }
  return zip_close(zip) == 0;
}

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

bool run(const std::vector<std::string>& command) {
  const pid_t child = brindlo::testing::start_child(command);
  return child > 0 && brindlo::testing::finish_child(child, std::chrono::minutes(10)) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  const char* env = std::getenv("BENCH_DIR");
  const fs::path base = argc > 1 ? fs::path(argv[1]) : fs::path(env != nullptr ? env : "/var/tmp");
  // mkdtemp writes the real name over the X's, so it needs a string of our own, which afterwards
  // holds the folder's path.
  std::string pattern = (base / "brindlo-unpack-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) {
    std::perror("mkdtemp");
    return 1;
  }
  const fs::path root = pattern;
  fs::create_directories(root / "members");
  const fs::path archive = root / "1_of_1_Brindlo.zip";
  std::vector<brindlo::UnpackEntry> entries;
  if (!make_archive(archive, root / "members", entries)) {
    std::fprintf(stderr, "cannot make the archive\n");
    return 1;
  }
  fs::remove_all(root / "members");
  // Both read the archive from the page cache; neither pays for the other's
  // writes still going to disk.
  {
    std::ifstream warm(archive, std::ios::binary);
    std::vector<char> buffer(1 << 20);
    // The last read comes up short and fails the stream, yet gcount is above zero, so the loop
    // goes once more and then ends.
    while (warm.read(buffer.data(), static_cast<std::streamsize>(buffer.size())) || warm.gcount() > 0) {
    }
  }
  sync();

  const fs::path ours = root / "brindlo";
  fs::create_directories(ours);
  auto start = Clock::now();
  const brindlo::UnpackOutcome outcome = brindlo::unpack_archive(archive, ours, entries, {});
  const double unpack_s = seconds_since(start);
  sync();

  const fs::path theirs = root / "unzip";
  fs::create_directories(theirs);
  start = Clock::now();
  // The flush is inside the timed span, as the unpacker flushes its own files. It starts once
  // unzip has succeeded.
  const bool unzipped =
      run({"unzip", "-q", archive.string(), "-d", theirs.string()}) && run({"sync", "-f", theirs.string()});
  const double unzip_s = seconds_since(start);

  // Removed before the results are judged, so that a failed contender leaves no archive behind
  // either.
  fs::remove_all(root);
  if (outcome.stop != brindlo::UnpackOutcome::Stop::none || outcome.files.size() != entries.size() || !unzipped) {
    std::fprintf(stderr, "a contender failed\n");
    return 1;
  }
  // 32 files of 32 MiB give 1024.
  const double mib = static_cast<double>(kFiles) * static_cast<double>(kFileBytes) / 1048576.0;
  std::printf("unpack_mib_s: %.0f\n", mib / unpack_s);
  std::printf("unzip_sync_mib_s: %.0f\n", mib / unzip_s);
  // Above 1 the unpacker was faster: 4 s for unzip against 2 s prints 2.00.
  std::printf("unpack_vs_unzip: %.2f\n", unzip_s / unpack_s);
  return 0;
}
