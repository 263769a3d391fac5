/*
 * Builds the headers of an uncompressed zip archive in memory and serves the whole archive by
 * offset without ever storing file content. The constructor writes local headers, the central
 * directory and the end records into one string, and lists segments that map archive offsets
 * either to that string or to a shared repeating pattern. view() looks up the segment for an
 * offset and returns a span into one of the two. The CRCs in the headers are computed from the
 * pattern's period, so a huge file costs little more than a small one.
 */
#include "tools/devcloud/zip_stream.h"

#include "tools/devcloud/random.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>

namespace devcloud {
namespace {

// The longest contiguous pattern run a view hands out.
constexpr std::size_t kWindow = 256UL * 1024;
// In a 32-bit or 16-bit zip field, the all-ones value means that the real one is in a zip64
// record. A value equal to the maximum therefore needs zip64 too, which is why the tests use >=.
constexpr std::uint32_t kMax32 = 0xFFFFFFFFu;
constexpr std::uint16_t kMax16 = 0xFFFFu;

// One period followed by kWindow more bytes of it, so every window is contiguous.
const std::vector<char>& pattern() {
  static const std::vector<char> bytes = [] {
    std::vector<char> b(kPatternPeriod + kWindow);
    Rng rng(0xB41D10);
    for (std::size_t i = 0; i < kPatternPeriod; i += 8) {
      const std::uint64_t v = rng.next();
      std::memcpy(&b[i], &v, 8);
    }
    // A window may start at any of the 4096 positions of the first period. The last start, 4095,
    // plus kWindow bytes still ends inside the buffer.
    for (std::size_t i = kPatternPeriod; i < b.size(); ++i) b[i] = b[i - kPatternPeriod];
    return b;
  }();
  return bytes;
}

// Callers pass at most one period, so the length fits zlib's uInt.
std::uint32_t crc_of(const char* p, std::size_t n) {
  return static_cast<std::uint32_t>(::crc32(0, reinterpret_cast<const Bytef*>(p), static_cast<uInt>(n)));
}

// Gives the CRC of block a followed by block b from their two CRCs and b's length, without
// touching the bytes.
std::uint32_t combine(std::uint32_t a, std::uint32_t b, std::uint64_t b_length) {
  return static_cast<std::uint32_t>(::crc32_combine(a, b, static_cast<z_off_t>(b_length)));
}

// Zip fields are little-endian. Writing byte by byte gives the same result on any host: 0x1234
// becomes 34 12.
void put16(std::string& s, std::uint16_t v) {
  s += static_cast<char>(v & 0xFF);
  s += static_cast<char>(v >> 8);
}
void put32(std::string& s, std::uint32_t v) {
  put16(s, static_cast<std::uint16_t>(v & 0xFFFF));
  put16(s, static_cast<std::uint16_t>(v >> 16));
}
void put64(std::string& s, std::uint64_t v) {
  put32(s, static_cast<std::uint32_t>(v & kMax32));
  put32(s, static_cast<std::uint32_t>(v >> 32));
}
std::uint32_t clamp32(std::uint64_t v) { return v >= kMax32 ? kMax32 : static_cast<std::uint32_t>(v); }

struct DosTime {
  std::uint16_t time;
  std::uint16_t date;
};

// Packs a time into the two 16-bit DOS fields, with seconds in steps of two. 2024-03-05 13:45:31
// gives time 13<<11 | 45<<5 | 15 = 28079 and date 44<<9 | 3<<5 | 5 = 22629.
DosTime dos_time(std::chrono::sys_seconds t) {
  const auto day = std::chrono::floor<std::chrono::days>(t);
  const std::chrono::year_month_day ymd{day};
  const std::chrono::hh_mm_ss hms{t - day};
  // The year has seven bits counted from 1980, so 2107 is the last that fits. Only the year is
  // clamped; month and day stay as they are.
  const int year = std::clamp(static_cast<int>(ymd.year()), 1980, 2107);
  const auto time = (hms.hours().count() << 11) | (hms.minutes().count() << 5) | (hms.seconds().count() / 2);
  const auto date = ((year - 1980) << 9) | (static_cast<int>(static_cast<unsigned>(ymd.month())) << 5) |
                    static_cast<int>(static_cast<unsigned>(ymd.day()));
  return {static_cast<std::uint16_t>(time), static_cast<std::uint16_t>(date)};
}

}  // namespace

// Splits the run into the rest of the first period, whole periods and a tail. Phase 4000 and
// length 10000 give 96 bytes, 2 periods (8192) and 1712 bytes. Length 0 gives 0, the CRC of no
// data.
std::uint32_t pattern_crc(std::uint32_t phase, std::uint64_t length) {
  const char* p = pattern().data();
  phase %= kPatternPeriod;
  const std::uint64_t first = std::min<std::uint64_t>(length, kPatternPeriod - phase);
  std::uint32_t crc = crc_of(p + phase, static_cast<std::size_t>(first));
  const std::uint64_t rest = length - first;
  std::uint64_t periods = rest / kPatternPeriod;
  const std::uint64_t tail = rest % kPatternPeriod;
  if (periods > 0) {
    // Whole periods by doubling: O(log n) combines.
    static const std::uint32_t period_crc = crc_of(p, kPatternPeriod);
    std::uint32_t power = period_crc;
    std::uint64_t power_length = kPatternPeriod;
    std::uint32_t acc = 0;
    std::uint64_t acc_length = 0;
    while (true) {
      // Each set bit of periods adds a block of that many periods. For 5 (binary 101), acc takes
      // one period, then four more. The order of the blocks does not matter because whole periods
      // are identical.
      if (periods & 1) {
        acc = acc_length == 0 ? power : combine(acc, power, power_length);
        acc_length += power_length;
      }
      periods >>= 1;
      if (periods == 0) break;
      power = combine(power, power, power_length);
      power_length *= 2;
    }
    crc = combine(crc, acc, acc_length);
  }
  // The tail follows a period boundary, so it starts at the beginning of the pattern.
  if (tail > 0) crc = combine(crc, crc_of(p, static_cast<std::size_t>(tail)), tail);
  return crc;
}

// Two positions run side by side: offset counts bytes of the finished archive, content included,
// while bytes_ holds only the headers. The central directory grows in its own string and is
// appended last.
ZipStream::ZipStream(const std::vector<ZipFile>& files, bool end_records) {
  std::string central;
  std::uint64_t offset = 0;
  segments_.reserve(files.size() * 2 + 1);
  for (const ZipFile& f : files) {
    const bool big = f.size >= kMax32;
    const bool high_offset = offset >= kMax32;
    const std::uint16_t version = big || high_offset ? 45 : 10;
    const std::uint32_t crc = pattern_crc(f.phase, f.size);
    const DosTime when = dos_time(f.modified);
    // The name's length field has 16 bits, so a longer name is cut to 65535 bytes, the same in
    // both headers.
    const auto name_length = static_cast<std::uint16_t>(std::min<std::size_t>(f.name.size(), kMax16));
    const std::string_view name(f.name.data(), name_length);

    const std::uint64_t header_at = bytes_.size();
    put32(bytes_, 0x04034b50);
    put16(bytes_, version);
    put16(bytes_, 0);  // flags
    put16(bytes_, 0);  // STORED
    put16(bytes_, when.time);
    put16(bytes_, when.date);
    put32(bytes_, crc);
    put32(bytes_, clamp32(f.size));
    put32(bytes_, clamp32(f.size));
    put16(bytes_, name_length);
    // 20 is the zip64 extra field: 4 bytes of tag and length, then two 8-byte sizes. Both sizes
    // are equal because the content is not compressed.
    put16(bytes_, big ? 20 : 0);
    bytes_ += name;
    if (big) {
      put16(bytes_, 0x0001);
      put16(bytes_, 16);
      put64(bytes_, f.size);
      put64(bytes_, f.size);
    }
    const std::uint64_t header_length = bytes_.size() - header_at;
    segments_.push_back({offset, header_length, header_at, 0});
    // An empty file gets no content segment, so each segment holds at least one byte.
    if (f.size > 0) segments_.push_back({offset + header_length, f.size, kPattern, f.phase});

    // The central entry carries only the values that overflowed. A small file beyond the 32-bit
    // offset range needs 8 bytes here, 12 with the tag and length.
    const std::uint16_t extra = static_cast<std::uint16_t>((big ? 16 : 0) + (high_offset ? 8 : 0));
    put32(central, 0x02014b50);
    put16(central, static_cast<std::uint16_t>(0x0300 | version));  // made on Unix
    put16(central, version);
    put16(central, 0);
    put16(central, 0);
    put16(central, when.time);
    put16(central, when.date);
    put32(central, crc);
    put32(central, clamp32(f.size));
    put32(central, clamp32(f.size));
    put16(central, name_length);
    put16(central, static_cast<std::uint16_t>(extra == 0 ? 0 : extra + 4));
    put16(central, 0);               // comment
    put16(central, 0);               // disk
    put16(central, 0);               // internal attributes
    put32(central, 0100644u << 16);  // regular file, rw-r--r--
    put32(central, clamp32(offset));
    central += name;
    if (extra != 0) {
      put16(central, 0x0001);
      put16(central, extra);
      if (big) {
        put64(central, f.size);
        put64(central, f.size);
      }
      // The offset must come after the sizes, since zip64 values have a fixed order and no tags of
      // their own.
      if (high_offset) put64(central, offset);
    }
    zip64_ = zip64_ || big || high_offset;
    offset += header_length + f.size;
  }

  const std::uint64_t central_at = offset;
  const std::uint64_t central_size = central.size();
  const std::uint64_t count = files.size();
  const bool zip64_end = count >= kMax16 || central_size >= kMax32 || central_at >= kMax32;
  zip64_ = zip64_ || zip64_end;
  std::string tail = std::move(central);
  if (end_records) {
    if (zip64_end) {
      put32(tail, 0x06064b50);
      // The record's size leaves out its first 12 bytes, the signature and this field; the fields
      // below add up to 44.
      put64(tail, 44);
      put16(tail, 0x032D);
      put16(tail, 45);
      put32(tail, 0);
      put32(tail, 0);
      put64(tail, count);
      put64(tail, count);
      put64(tail, central_size);
      put64(tail, central_at);
      put32(tail, 0x07064b50);
      put32(tail, 0);
      // The locator points at the zip64 end record, which starts right after the central
      // directory.
      put64(tail, central_at + central_size);
      put32(tail, 1);
    }
    const auto count16 = static_cast<std::uint16_t>(count >= kMax16 ? kMax16 : count);
    put32(tail, 0x06054b50);
    put16(tail, 0);
    put16(tail, 0);
    put16(tail, count16);
    put16(tail, count16);
    put32(tail, clamp32(central_size));
    put32(tail, clamp32(central_at));
    put16(tail, 0);
  }
  // The segment must take bytes_.size() before the tail is appended. No files and no end records
  // leave the tail empty and the archive at size 0.
  if (!tail.empty()) segments_.push_back({offset, tail.size(), bytes_.size(), 0});
  bytes_ += tail;
  size_ = offset + tail.size();
}

// May return fewer bytes than asked, as a span never crosses a segment; callers go on from where
// it ended. Past the end it is empty. Header spans point into this object and last only as long as
// it does.
std::span<const char> ZipStream::view(std::uint64_t offset, std::size_t max) const {
  if (offset >= size_ || max == 0) return {};
  const auto next = std::upper_bound(segments_.begin(), segments_.end(), offset,
                                     [](std::uint64_t o, const Segment& s) { return o < s.offset; });
  // The first segment starts at 0 and offset is below size_, so there is a segment before next.
  const Segment& s = *(next - 1);
  const std::uint64_t within = offset - s.offset;
  const auto length = static_cast<std::size_t>(std::min<std::uint64_t>(max, s.length - within));
  if (s.at != kPattern) return {bytes_.data() + s.at + within, length};
  // Wraps into the first period: phase 4000 and 200 bytes in give 4200 % 4096 = 104. From there
  // kWindow bytes are contiguous.
  const auto start = static_cast<std::size_t>((s.phase + within) % kPatternPeriod);
  return {pattern().data() + start, std::min(length, kWindow)};
}

}  // namespace devcloud
