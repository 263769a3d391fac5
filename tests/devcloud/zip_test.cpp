/*
 * Tests the archives that the server generates, from the HTTP reply down to the byte layout. Small
 * archives are read whole by libzip and compared with the listing. Those beyond the classic zip
 * limits on entry count, size or offset are written to sparse files, so that libzip can check
 * their structure without gigabytes on disk. Since a skipped range reads back as zeros, an entry
 * with such a gap is not read; its recorded CRC is compared with one computed separately.
 */
#include "tests/devcloud/fixture.h"
#include "tests/devcloud/zip_check.h"
#include "tools/devcloud/zip_stream.h"

#include <zip.h>
#include <zlib.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <map>

namespace devcloud::test {
namespace {

class ZipTest : public CloudTest {};

// A view may be shorter than the amount asked for, so the position advances by what came back. An
// empty view ends the loop instead of repeating forever, and the result is then short.
std::string read_all(const ByteSource& s) {
  std::string out;
  out.reserve(static_cast<std::size_t>(s.size()));
  for (std::uint64_t at = 0; at < s.size();) {
    const auto v = s.view(at, 1 << 20);
    if (v.empty()) break;
    out.append(v.data(), v.size());
    at += v.size();
  }
  return out;
}

// A file in the test's temporary folder, removed at the end.
class TempFile {
 public:
  // The process id in the name keeps test programs that run at the same time from sharing a file.
  explicit TempFile(const std::string& name)
      : path_((std::filesystem::temp_directory_path() / ("devcloud_test_" + std::to_string(getpid()) + "_" + name))
                  .string()) {}
  // The result is ignored, so it does not matter if the file was never created.
  ~TempFile() { std::remove(path_.c_str()); }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// Writes the stream to a sparse file, leaving out [skip_from, skip_to): zip
// structure can be checked without storing gigabytes.
void write_sparse(const ByteSource& s, const std::string& path, std::uint64_t skip_from, std::uint64_t skip_to) {
  const int fd = open(path.c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0600);
  ASSERT_GE(fd, 0);
  // Gives the file its full length at once. Ranges that are not written stay holes that read as
  // zeros, and later parts keep their true offsets.
  ASSERT_EQ(ftruncate(fd, static_cast<off_t>(s.size())), 0);
  for (std::uint64_t at = 0; at < s.size();) {
    if (at >= skip_from && at < skip_to) {
      at = skip_to;
      continue;
    }
    // Before the gap a chunk may reach only as far as skip_from, so the next turn lands exactly on
    // the gap and jumps over it. With skip_from and skip_to both 0 the gap is empty and everything
    // is written.
    const std::uint64_t limit = at < skip_from ? skip_from - at : s.size() - at;
    const auto v = s.view(at, static_cast<std::size_t>(std::min<std::uint64_t>(limit, 1 << 20)));
    ASSERT_FALSE(v.empty());
    ASSERT_EQ(pwrite(fd, v.data(), v.size(), static_cast<off_t>(at)), static_cast<ssize_t>(v.size()));
    at += v.size();
  }
  close(fd);
}

TEST_F(ZipTest, ArchiveHoldsTheRequestedItemsAtTheirListedSizes) {
  // The listing's own sizes are what the archive must match.
  std::map<std::string, nlohmann::json> listed;
  for (const auto& item : walk(100, "id,file_size,filename")) listed[item["id"]] = item;

  // The newest 20, plus items listed without a size and the biggest one.
  std::vector<std::string> ids = first_ids(20);
  const auto& items = server().library().items();
  // Adds one item with a null size and one with no size member, so the check for unsized entries
  // always has something to look at.
  for (const SizeForm form : {SizeForm::null, SizeForm::absent})
    for (const auto& item : items)
      if (item.size_form == form && std::find(ids.begin(), ids.end(), item.id) == ids.end()) {
        ids.push_back(item.id);
        break;
      }
  const auto biggest =
      std::max_element(items.begin(), items.end(), [](const auto& a, const auto& b) { return a.size < b.size; });
  if (std::find(ids.begin(), ids.end(), biggest->id) == ids.end()) ids.push_back(biggest->id);

  const Reply r = get(zip_query(ids));
  ASSERT_EQ(r.status, 200);
  EXPECT_EQ(r.headers.at("content-type"), "application/zip");
  ASSERT_TRUE(r.has_header("content-length"));
  EXPECT_EQ(std::stoull(r.headers.at("content-length")), r.body.size());

  const ZipCheck z = check_zip_bytes(r.body);
  ASSERT_TRUE(z.opened) << "libzip error " << z.error;
  EXPECT_TRUE(z.contents_ok) << "an entry failed to read or its CRC did not match";
  // Entries must come in the order of the requested ids, which lets the loop below match them by
  // index.
  ASSERT_EQ(z.entries.size(), ids.size());
  bool saw_unsized = false;
  for (std::size_t i = 0; i < ids.size(); ++i) {
    const nlohmann::json& item = listed.at(ids[i]);
    EXPECT_EQ(z.entries[i].name, item["filename"]);
    // A missing member also yields null here, so both unsized forms take the same branch and must
    // have kUnsizedBytes bytes in the archive.
    const nlohmann::json size = item.value("file_size", nlohmann::json());
    if (size.is_null()) {
      saw_unsized = true;
      EXPECT_EQ(z.entries[i].size, kUnsizedBytes) << ids[i];
    } else {
      EXPECT_EQ(z.entries[i].size, size.is_string() ? std::stoull(size.get<std::string>()) : size.get<std::uint64_t>())
          << ids[i];
    }
  }
  EXPECT_TRUE(saw_unsized);

  // The same request gives the same bytes; repeated ids appear once.
  std::vector<std::string> doubled = ids;
  doubled.insert(doubled.end(), ids.begin(), ids.end());
  // Compares inside EXPECT_TRUE, so a mismatch prints only false and not two whole archives.
  EXPECT_TRUE(get(zip_query(doubled)).body == r.body);
}

TEST_F(ZipTest, RejectsUnknownOrMissingIds) {
  const std::string known = first_ids(1)[0];
  // Having no usable id is a 400, and a list of bare commas counts as that. One unknown id fails
  // the whole request with 404, even next to a known one.
  const std::vector<std::pair<std::string, long>> cases = {
      {"/media/x/zip/source", 400},
      {"/media/x/zip/source?ids=", 400},
      {"/media/x/zip/source?ids=,,", 400},
      {"/media/x/zip/source?ids=nope", 404},
      {"/media/x/zip/source?ids=" + known + ",nope", 404},
  };
  for (const auto& [path, status] : cases) EXPECT_EQ(get(path).status, status) << path;
}

TEST(ZipStreamTest, PatternCrcMatchesTheBytes) {
  // The lengths sit on and around multiples of 4096 and also run to many repeats, where a CRC put
  // together from parts would go wrong at the joins.
  const std::vector<std::uint64_t> lengths = {0, 1, 4095, 4096, 4097, 3 * 4096 + 5, (1u << 20) + 17, (33u << 20) + 123};
  for (const std::uint32_t phase : {0u, 1u, 2000u, 4095u}) {
    for (const std::uint64_t length : lengths) {
      const ZipStream zip({{"f", length, phase, {}}});
      const std::string bytes = read_all(zip);
      // The data is stored uncompressed right after the 30-byte local header and the name, so it
      // can be checksummed in place without libzip.
      const std::size_t data_at = 30 + 1;  // local header and the one-letter name
      ASSERT_GE(bytes.size(), data_at + length);
      const auto direct = static_cast<std::uint32_t>(
          crc32(0, reinterpret_cast<const Bytef*>(bytes.data() + data_at), static_cast<uInt>(length)));
      EXPECT_EQ(pattern_crc(phase, length), direct) << "phase " << phase << ", length " << length;
    }
  }
}

TEST(ZipStreamTest, EntryCountsPastTheLimitUseZip64) {
  // The classic end record counts entries in 16 bits, and 65535 is the mark for "see the zip64
  // record". So 65534 is the last count that fits and 65535 already needs zip64.
  for (const std::size_t count : {65534u, 65535u, 70000u}) {
    std::vector<ZipFile> files;
    for (std::size_t i = 0; i < count; ++i)
      files.push_back({"f" + std::to_string(i) + ".JPG", i % 4, static_cast<std::uint32_t>(i % kPatternPeriod), {}});
    const ZipStream zip(files);
    EXPECT_EQ(zip.zip64(), count >= 65535) << count;
    const TempFile file("many.zip");
    write_sparse(zip, file.path(), 0, 0);
    // Entries are i % 4 bytes long, so number 0 is empty and number 3 has three bytes. The last
    // one shows that the directory is right to its end.
    const ZipCheck z = check_zip_file(file.path(), {0, 3, count - 1});
    ASSERT_TRUE(z.opened) << count << " entries: libzip error " << z.error;
    EXPECT_TRUE(z.contents_ok) << count;
    ASSERT_EQ(z.entries.size(), count);
    EXPECT_EQ(z.entries[count - 1].name, "f" + std::to_string(count - 1) + ".JPG");
    EXPECT_EQ(z.entries[count - 1].size, (count - 1) % 4);

    // Without its end records it is no zip at all.
    const std::uint64_t end_records = zip.zip64() ? 22 + 56 + 20 : 22;
    // The second argument leaves out the end records and nothing else, as the size difference
    // confirms.
    const ZipStream cut(files, false);
    EXPECT_EQ(cut.size(), zip.size() - end_records);
    if (count == 70000) {
      const ZipCheck bad = check_zip_bytes(read_all(cut), false);
      EXPECT_FALSE(bad.opened);
      EXPECT_EQ(bad.error, ZIP_ER_NOZIP);
    }
  }
}

TEST(ZipStreamTest, HugeEntryAndFarOffsetsUseZip64) {
  // Ten bytes over 4 GiB does not fit a 32-bit size field, and it also pushes the two entries
  // behind it to offsets that need 64 bits.
  const std::uint64_t huge = (4ull << 30) + 10;
  const std::vector<ZipFile> files = {
      {"small-before.JPG", 100, 3, {}},
      {"huge.MP4", huge, 7, {}},
      {"after-1.JPG", 200, 11, {}},
      {"after-2.JPG", 300, 13, {}},
  };
  const ZipStream zip(files);
  EXPECT_TRUE(zip.zip64());
  const TempFile file("huge.zip");
  // Skip well inside the huge entry's data.
  write_sparse(zip, file.path(), 1 << 20, huge - (1 << 20));
  // Entry 1 is left out because its middle is a hole and would fail the CRC check. Its size and
  // CRC are taken from the directory instead.
  const ZipCheck z = check_zip_file(file.path(), {0, 2, 3});
  ASSERT_TRUE(z.opened) << "libzip error " << z.error;
  EXPECT_TRUE(z.contents_ok) << "an entry past 4 GiB failed to read or its CRC did not match";
  ASSERT_EQ(z.entries.size(), 4u);
  EXPECT_EQ(z.entries[1].size, huge);
  EXPECT_EQ(z.entries[1].crc, pattern_crc(7, huge));
  EXPECT_EQ(z.entries[3].name, "after-2.JPG");
  EXPECT_EQ(z.entries[3].size, 300u);
}

// Reads a real > 4 GiB archive over HTTP without storing it: a sparse copy of
// its ends for libzip, and the CRC of the data as it goes by.
TEST(ZipOverHttpTest, StreamsAnArchiveOverFourGiB) {
  ServerOptions o = small_options();
  o.library.items = 1;
  // With the lower and upper bounds equal, the single item gets exactly this size.
  o.library.min_size = o.library.max_size = (4ull << 30) + 4096;
  o.library.size_mix = {1, 0, 0, 0};
  o.socket_timeout = 10s;
  Server s(o);
  s.start();
  const MediaItem& item = s.library().items().at(0);

  const TempFile file("http-huge.zip");
  const int fd = open(file.path().c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0600);
  ASSERT_GE(fd, 0);
  constexpr std::uint64_t kKeep = 1 << 20;
  // The extra field is a 4-byte header and two 8-byte sizes. A 12-letter file name would put the
  // first data byte at 30 + 12 + 20 = 62.
  const std::uint64_t data_at = 30 + item.filename.size() + 20;  // with the zip64 extra field
  std::uint64_t received = 0;
  std::uint32_t crc = 0;
  bool write_ok = true;
  FetchOptions f;
  f.cookie = s.valid_cookie();
  f.timeout = 50s;
  f.on_data = [&](const char* data, std::size_t n) {
    // Finds the part of this chunk that is file data. With data starting at 62, a first chunk of
    // 16384 bytes gives 62 to 16384, so 16322 bytes go into the CRC. Chunks wholly past the data
    // give from >= to and are passed over, which also keeps the unsigned subtraction from
    // wrapping.
    const std::uint64_t from = std::max(received, data_at), to = std::min(received + n, data_at + item.size);
    if (from < to)
      crc = static_cast<std::uint32_t>(
          crc32(crc, reinterpret_cast<const Bytef*>(data + (from - received)), static_cast<uInt>(to - from)));
    // Writes the first megabyte, with the local header, and each chunk that reaches beyond
    // item.size. The central directory starts at data_at + item.size, so the tail is complete, and
    // the middle stays a hole.
    if (received < kKeep || received + n > item.size)
      write_ok = write_ok && pwrite(fd, data, n, static_cast<off_t>(received)) == static_cast<ssize_t>(n);
    received += n;
  };
  // fetch() returns only when the transfer is over, so the callback may hold references to these
  // locals.
  const Reply r = fetch(s.base_url() + "/media/x/zip/source?ids=" + item.id, f);
  close(fd);
  ASSERT_EQ(r.code, CURLE_OK) << curl_easy_strerror(r.code);
  ASSERT_EQ(r.status, 200);
  ASSERT_TRUE(write_ok);
  EXPECT_EQ(std::stoull(r.headers.at("content-length")), received);
  EXPECT_GT(received, 4ull << 30);

  // No entry is read, since the hole would give a wrong CRC. The running CRC of the received bytes
  // is compared with the directory's value instead.
  const ZipCheck z = check_zip_file(file.path(), {});
  ASSERT_TRUE(z.opened) << "libzip error " << z.error;
  ASSERT_EQ(z.entries.size(), 1u);
  EXPECT_EQ(z.entries[0].name, item.filename);
  EXPECT_EQ(z.entries[0].size, item.size);
  EXPECT_EQ(z.entries[0].crc, crc) << "the data sent does not match the CRC in the central directory";
}

}  // namespace
}  // namespace devcloud::test
