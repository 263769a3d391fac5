#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace devcloud {

using Seconds = std::chrono::sys_seconds;

// How file_size shows in listings, as relative weights.
struct SizeMix {
  unsigned number = 70;  // 1234
  unsigned text = 15;    // "1234"
  unsigned null = 10;    // null
  unsigned absent = 5;   // no member
};

enum class SizeForm { number, text, null, absent };

struct LibraryOptions {
  std::size_t items = 200;
  std::uint64_t min_size = 1024;
  std::uint64_t max_size = 64 * 1024;
  Seconds from = std::chrono::sys_days{std::chrono::year{2019} / 1 / 1};
  Seconds to = std::chrono::sys_days{std::chrono::year{2024} / 12 / 31} + std::chrono::hours{23} +
               std::chrono::minutes{59} + std::chrono::seconds{59};
  std::uint64_t seed = 1;
  SizeMix size_mix;
  // Past the last page: false gives "media": [], true leaves the member out.
  bool omit_media_past_end = false;
  // Every n-th item (0: none) has the file name of the one listed before it,
  // as files of two cameras can.
  std::size_t shared_name_every = 0;
};

// Bytes an archive holds for an item whose listing has no size.
inline constexpr std::uint64_t kUnsizedBytes = 4096;

struct MediaItem {
  std::string id;
  std::string filename;
  Seconds captured_at;
  SizeForm size_form = SizeForm::number;
  std::uint64_t size = 0;   // bytes in an archive: the listed size where there is one
  std::uint32_t phase = 0;  // where the content starts in the repeating pattern
  bool has_listed_size() const { return size_form == SizeForm::number || size_form == SizeForm::text; }
};

// Members of a listed item, as bits.
enum Field : unsigned {
  field_id = 1u,
  field_file_size = 2u,
  field_captured_at = 4u,
  field_filename = 8u,
  all_fields = 15u,
};
// "id,file_size": unknown names are ignored; an empty list means all.
unsigned parse_fields(std::string_view list);

// The user's media, generated once from the options: same seed, same library.
class Library {
 public:
  explicit Library(LibraryOptions options);
  Library(const Library&) = delete;
  Library& operator=(const Library&) = delete;

  const LibraryOptions& options() const { return options_; }
  // Newest capture first.
  const std::vector<MediaItem>& items() const { return items_; }
  const MediaItem* find(std::string_view id) const;

  // The /media/search body for one page (page counts from 1, per_page >= 1),
  // its items starting `shift` items earlier (later when negative).
  std::string page_json(std::size_t per_page, std::size_t page, unsigned fields, long long shift = 0) const;

 private:
  LibraryOptions options_;
  std::vector<MediaItem> items_;
  // Per item, the rendered members in Field bit order; empty when absent.
  std::vector<std::array<std::string, 4>> members_;
  std::unordered_map<std::string, std::size_t> by_id_;
};

// "2024-05-01T10:20:30Z"
std::string format_time(Seconds t);
// "2024-05-01", "2024-05-01T10:20:30" or "2024-05-01T10:20:30Z", as UTC.
std::optional<Seconds> parse_time(std::string_view text);

}  // namespace devcloud
