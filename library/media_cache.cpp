// Media items and the cache file. The cache can hold a whole library (100k
// items and more), and only three members of each item matter here, so items
// are read with simdjson (its DOM parser picks the fastest kernel this
// processor has at run time) rather than built into a tree of owned values.
// The listing's answers go through the same reader, so a folder's first run
// reads its items exactly as its later runs do.
#include <simdjson.h>

#include <stdexcept>
#include <system_error>
#include <unordered_set>

#include "core/json.h"
#include "core/whole_number.h"
#include "library/media_cache.h"
#include "platform/files.h"
#include "platform/path_text.h"

namespace brindlo {
namespace {

constexpr const char* kCacheFile = "gopro_media_cache.json";

using simdjson::dom::element;
using simdjson::dom::element_type;

long long whole_or_zero(element value) {
  std::optional<long long> number;
  switch (value.type()) {
    case element_type::INT64:
      number = value.get_int64().value();
      break;
    case element_type::UINT64:
      number = whole_number_from_unsigned(value.get_uint64());
      break;
    case element_type::DOUBLE:
      number = whole_number_from_double(value.get_double());
      break;
    case element_type::STRING:
      number = whole_number_from_text(value.get_string());
      break;
    default:
      break;
  }
  return number.value_or(0);
}

MediaItem read_item(simdjson::dom::object item) {
  MediaItem result;
  for (const auto field : item) {
    if (field.key == "id" && !field.value.is_null()) {
      result.id = field.value.is_string() ? std::string(std::string_view(field.value.get_string()))
                                          : simdjson::minify(field.value);
    } else if (field.key == "file_size") {
      result.file_size = whole_or_zero(field.value);
    } else if (field.key == "captured_at") {
      if (field.value.is_string()) {
        const std::string_view text = field.value.get_string();
        if (!text.empty()) result.captured_at = std::string(text);
      } else if (!field.value.is_null()) {
        result.captured_at = simdjson::minify(field.value);  // not a timestamp: a filter will say so
      }
    } else if (field.key == "filename" && field.value.is_string()) {
      result.filename = std::string(std::string_view(field.value.get_string()));
    }
  }
  if (result.id.empty()) throw std::runtime_error("a media item has no id");
  return result;
}

MediaList read_list(element document) {
  const simdjson::dom::object root = document.get_object();
  element total;
  simdjson::dom::array media;
  if (root["total_items"].get(total) != simdjson::SUCCESS ||
      root["media"].get_array().get(media) != simdjson::SUCCESS) {
    throw std::runtime_error("the media list lacks total_items or media");
  }
  MediaList list;
  list.total = whole_or_zero(total);
  list.items.reserve(media.size());
  for (const element item : media) list.items.push_back(read_item(item.get_object()));
  return list;
}

template <class Read>
auto reading(const std::string& what, Read&& read) {
  try {
    return read();
  } catch (const simdjson::simdjson_error& error) {
    throw std::runtime_error("cannot read " + what + ": " + error.what());
  } catch (const std::system_error& error) {
    throw std::runtime_error("cannot read " + what + ": " + error.what());
  }
}

}  // namespace

MediaItem read_media_item(std::string_view json) {
  return reading("a media item", [&] {
    simdjson::dom::parser parser;
    return read_item(parser.parse(simdjson::padded_string(json)).get_object());
  });
}

MediaList read_media_list(std::string_view json) {
  return reading("the media list", [&] {
    simdjson::dom::parser parser;
    return read_list(parser.parse(simdjson::padded_string(json)));
  });
}

std::filesystem::path media_cache_file(const std::filesystem::path& folder) {
  return folder / platform::path_from_utf8(kCacheFile);
}

MediaList load_media_cache(const std::filesystem::path& file) {
  return reading("the media cache " + platform::path_to_utf8(file), [&] {
    // Through a descriptor a started installer does not inherit, with the
    // parser's padding read in place.
    const std::string text = platform::read_file(file, simdjson::SIMDJSON_PADDING);
    simdjson::dom::parser parser;
    return read_list(parser.parse(text));
  });
}

MediaList save_media_cache(const std::filesystem::path& file, const std::string& text) {
  write_text_file(file, text);
  return read_media_list(text);
}

void drop_repeats(MediaList& list) {
  std::unordered_set<std::string> seen;
  seen.reserve(list.items.size());
  std::erase_if(list.items, [&](const MediaItem& item) { return !seen.insert(item.id).second; });
}

}  // namespace brindlo
