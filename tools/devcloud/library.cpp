/*
 * Generates a media library from a seed and renders its listing pages as JSON. The constructor
 * does the heavy work in a fixed order: draw the items, sort them newest first, number the file
 * names from oldest to newest, then render the JSON members and index the ids. Names depend on the
 * sorted order, and the members and index depend on the final names and positions, so these steps
 * cannot be swapped. After that find and page_json just read the stored items and join ready-made
 * text. The free functions translate field lists and UTC times to and from text.
 */
#include "tools/devcloud/library.h"

#include "tools/devcloud/random.h"
#include "tools/devcloud/zip_stream.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <stdexcept>
#include <unordered_set>

namespace devcloud {
namespace {

constexpr std::string_view kIdAlphabet = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
constexpr std::size_t kIdLength = 13;

// Walks the weights as consecutive ranges of one draw. With 70, 15, 10, 5 a draw of 87 is past
// number and becomes 17, is past text and becomes 2, and lands in null. The sum is 64-bit so large
// weights cannot wrap, and all-zero weights mean number without using a draw.
SizeForm pick_form(Rng& rng, const SizeMix& mix) {
  const std::uint64_t total = std::uint64_t{mix.number} + mix.text + mix.null + mix.absent;
  if (total == 0) return SizeForm::number;
  std::uint64_t r = rng.below(total);
  if (r < mix.number) return SizeForm::number;
  r -= mix.number;
  if (r < mix.text) return SizeForm::text;
  r -= mix.text;
  if (r < mix.null) return SizeForm::null;
  return SizeForm::absent;
}

std::string make_id(Rng& rng) {
  std::string id(kIdLength, '0');
  for (char& c : id) c = kIdAlphabet[static_cast<std::size_t>(rng.below(kIdAlphabet.size()))];
  return id;
}

// Yields text such as "id":"A1". dump quotes and escapes the value, but the name goes in as it is,
// so it must need no escaping.
std::string member(std::string_view name, const nlohmann::json& value) {
  std::string out = "\"";
  out += name;
  out += "\":";
  out += value.dump();
  return out;
}

// Reads exactly n digits.
bool digits(std::string_view text, std::size_t at, std::size_t n, int& out) {
  if (at + n > text.size()) return false;
  const char* first = text.data() + at;
  const auto [end, ec] = std::from_chars(first, first + n, out);
  // from_chars stops at the first non-digit, so comparing end refuses text like "2a" that starts
  // well.
  return ec == std::errc{} && end == first + n;
}

}  // namespace

// Bits add up: "id,file_size" gives 1 + 2 = 3. A list holding just unknown names gives 0, not
// all_fields, and page_json then writes empty objects.
unsigned parse_fields(std::string_view list) {
  if (list.empty()) return all_fields;
  unsigned bits = 0;
  while (true) {
    const std::size_t comma = list.find(',');
    const std::string_view name = list.substr(0, comma);
    if (name == "id")
      bits |= field_id;
    else if (name == "file_size")
      bits |= field_file_size;
    else if (name == "captured_at")
      bits |= field_captured_at;
    else if (name == "filename")
      bits |= field_filename;
    if (comma == std::string_view::npos) break;
    list.remove_prefix(comma + 1);
  }
  return bits;
}

std::string format_time(Seconds t) {
  // Rounding down rather than toward zero keeps the time of day non-negative for moments before
  // 1970.
  const auto day = std::chrono::floor<std::chrono::days>(t);
  const std::chrono::year_month_day ymd{day};
  const std::chrono::hh_mm_ss hms{t - day};
  char buf[40];
  std::snprintf(buf, sizeof buf, "%04d-%02u-%02uT%02d:%02d:%02dZ", static_cast<int>(ymd.year()),
                static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                static_cast<int>(hms.hours().count()), static_cast<int>(hms.minutes().count()),
                static_cast<int>(hms.seconds().count()));
  return buf;
}

std::optional<Seconds> parse_time(std::string_view text) {
  int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0;
  // The length test must come before text[4] and text[7] are read; digits checks its own bounds.
  if (!digits(text, 0, 4, y) || text.size() < 10 || text[4] != '-' || !digits(text, 5, 2, mo) || text[7] != '-' ||
      !digits(text, 8, 2, d))
    return std::nullopt;
  if (text.size() > 10) {
    if (text.size() < 19 || text[10] != 'T' || !digits(text, 11, 2, h) || text[13] != ':' || !digits(text, 14, 2, mi) ||
        text[16] != ':' || !digits(text, 17, 2, s))
      return std::nullopt;
    // Length 19 has no suffix and length 20 must end in Z, so fractions and offsets such as +02:00
    // are refused.
    if (text.size() > 20 || (text.size() == 20 && text[19] != 'Z')) return std::nullopt;
  }
  const std::chrono::year_month_day ymd{std::chrono::year{y}, std::chrono::month{static_cast<unsigned>(mo)},
                                        std::chrono::day{static_cast<unsigned>(d)}};
  // ok() knows month lengths and leap years: 2023-02-29 is refused, 2024-02-29 passes.
  if (!ymd.ok() || h > 23 || mi > 59 || s > 59) return std::nullopt;
  return std::chrono::sys_days{ymd} + std::chrono::hours{h} + std::chrono::minutes{mi} + std::chrono::seconds{s};
}

Library::Library(LibraryOptions options) : options_(options) {
  // These two checks also keep the unsigned subtractions below from wrapping.
  if (options_.max_size < options_.min_size) throw std::invalid_argument("max size below min size");
  if (options_.to < options_.from) throw std::invalid_argument("capture range ends before it starts");

  // One generator feeds all items in sequence, so adding, removing or reordering a draw changes
  // the library that a given seed produces.
  Rng rng(options_.seed);
  const auto span = static_cast<std::uint64_t>((options_.to - options_.from).count());
  // Photos take the low tenth of the size range, videos the rest.
  const std::uint64_t photo_max = options_.min_size + (options_.max_size - options_.min_size) / 10;
  std::unordered_set<std::string> ids;
  items_.resize(options_.items);
  for (MediaItem& item : items_) {
    // Draws again until the id is new; by_id_ relies on this, since emplace would silently drop a
    // duplicate.
    do item.id = make_id(rng);
    while (!ids.insert(item.id).second);
    item.captured_at = options_.from + std::chrono::seconds{static_cast<std::int64_t>(rng.between(0, span))};
    const bool photo = rng.below(100) < 55;
    item.size_form = pick_form(rng, options_.size_mix);
    // For sizes 1024 to 65536 photo_max is 1024 + 6451 = 7475, the shared end of both ranges. The
    // draw happens even if the next line discards it.
    const std::uint64_t size =
        photo ? rng.between(options_.min_size, photo_max) : rng.between(photo_max, options_.max_size);
    // An item without a listed size can fall below min_size: with a minimum of 65536 it still gets
    // 4096.
    item.size = item.has_listed_size() ? size : std::min(kUnsizedBytes, options_.max_size);
    item.phase = static_cast<std::uint32_t>(rng.below(kPatternPeriod));
    item.filename = photo ? "J" : "V";  // the kind, until numbered below
  }

  // Breaking ties by id gives a total order, so equal capture times cannot make the result depend
  // on how std::sort works.
  std::sort(items_.begin(), items_.end(), [](const MediaItem& a, const MediaItem& b) {
    return a.captured_at != b.captured_at ? a.captured_at > b.captured_at : a.id < b.id;
  });

  // Cameras number files in capture order; numbers never repeat so names in
  // an archive are unique.
  std::size_t photos = 0, videos = 0;
  char name[40];
  for (auto it = items_.rbegin(); it != items_.rend(); ++it) {
    if (it->filename == "J") {
      std::snprintf(name, sizeof name, "G%07zu.JPG", ++photos);
    } else {
      ++videos;
      // Video 1 is GX010001, video 9999 is GX019999 and video 10000 moves on to GX020000.
      std::snprintf(name, sizeof name, "GX%02zu%04zu.MP4", 1 + videos / 10000, videos % 10000);
    }
    it->filename = name;
  }
  if (options_.shared_name_every != 0) {
    // With 3, items 3, 6 and 9 copy the names of items 2, 5 and 8. With 1 the first name spreads
    // through the whole list, as each copy reads the one just made.
    for (std::size_t i = options_.shared_name_every; i < items_.size(); i += options_.shared_name_every) {
      items_[i].filename = items_[i - 1].filename;
    }
  }

  members_.resize(items_.size());
  by_id_.reserve(items_.size());
  for (std::size_t i = 0; i < items_.size(); ++i) {
    const MediaItem& item = items_[i];
    auto& m = members_[i];
    m[0] = member("id", item.id);
    switch (item.size_form) {
      case SizeForm::number:
        m[1] = member("file_size", item.size);
        break;
      case SizeForm::text:
        m[1] = member("file_size", std::to_string(item.size));
        break;
      case SizeForm::null:
        m[1] = member("file_size", nullptr);
        break;
      case SizeForm::absent:
        // m[1] stays empty, which page_json takes as a member to skip.
        break;
    }
    m[2] = member("captured_at", format_time(item.captured_at));
    m[3] = member("filename", item.filename);
    by_id_.emplace(item.id, i);
  }
}

// Gives null for an unknown id. The pointer stays good for the life of the Library, because items_
// does not change after construction.
const MediaItem* Library::find(std::string_view id) const {
  const auto it = by_id_.find(std::string(id));
  return it == by_id_.end() ? nullptr : &items_[it->second];
}

std::string Library::page_json(std::size_t per_page, std::size_t page, unsigned fields, long long shift) const {
  const std::size_t total = items_.size();
  // Rounds up: 200 items at 30 a page are 229 / 30 = 7 pages. The shift does not alter these
  // totals.
  const std::size_t pages = per_page == 0 ? 0 : (total + per_page - 1) / per_page;
  std::string out;
  out.reserve(256 + std::min(per_page, total) * 160);
  out += "{\"_pages\":{\"current_page\":";
  out += std::to_string(page);
  out += ",\"per_page\":";
  out += std::to_string(per_page);
  out += ",\"total_items\":";
  out += std::to_string(total);
  out += ",\"total_pages\":";
  out += std::to_string(pages);
  out += "},\"_embedded\":{\"errors\":[]";
  // Page 3 of 30 with shift 7 starts at 60 - 7 = 53. Page 1 would start at -7 and is clamped to 0,
  // so it overlaps page 2; a large negative shift is clamped to total and counts as past the end.
  const long long start = page >= 1 ? static_cast<long long>((page - 1) * per_page) - shift : 0;
  const auto begin = static_cast<std::size_t>(std::clamp<long long>(start, 0, static_cast<long long>(total)));
  const bool in_range = page >= 1 && begin < total;
  if (in_range || !options_.omit_media_past_end) {
    out += ",\"media\":[";
    if (in_range) {
      const std::size_t end = std::min(total, begin + per_page);
      for (std::size_t i = begin; i < end; ++i) {
        if (i != begin) out += ',';
        out += '{';
        bool first = true;
        for (std::size_t f = 0; f < 4; ++f) {
          // Slot f of members_ belongs to bit 1 << f, so the Field values and the order in the
          // constructor must stay in step. Commas follow the first flag because slots can be
          // skipped.
          if ((fields & (1u << f)) == 0 || members_[i][f].empty()) continue;
          if (!first) out += ',';
          out += members_[i][f];
          first = false;
        }
        out += '}';
      }
    }
    out += ']';
  }
  out += "}}";
  return out;
}

}  // namespace devcloud
