#pragma once

#include "tools/devcloud/byte_source.h"

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace devcloud {

// File content is one repeating block, so any file's CRC is found without
// reading it and the stream is served from memory in place.
inline constexpr std::size_t kPatternPeriod = 4096;

// The CRC-32 of length bytes of the pattern starting at phase.
std::uint32_t pattern_crc(std::uint32_t phase, std::uint64_t length);

struct ZipFile {
  std::string name;
  std::uint64_t size = 0;
  std::uint32_t phase = 0;
  std::chrono::sys_seconds modified;
};

// A STORED zip of pattern files, laid out up front (headers only) and read in
// place. Uses zip64 where sizes, offsets or the entry count need it.
class ZipStream final : public ByteSource {
 public:
  // end_records false leaves off the end-of-central-directory records.
  explicit ZipStream(const std::vector<ZipFile>& files, bool end_records = true);

  std::uint64_t size() const override { return size_; }
  std::span<const char> view(std::uint64_t offset, std::size_t max) const override;
  bool zip64() const { return zip64_; }

 private:
  struct Segment {
    std::uint64_t offset;
    std::uint64_t length;
    std::uint64_t at;     // into bytes_, or kPattern
    std::uint32_t phase;  // for pattern segments
  };
  static constexpr std::uint64_t kPattern = UINT64_MAX;

  std::string bytes_;  // every header, the central directory and the end records
  std::vector<Segment> segments_;
  std::uint64_t size_ = 0;
  bool zip64_ = false;
};

}  // namespace devcloud
