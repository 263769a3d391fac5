// Reading the media cache back. It can hold a whole library (100k items and
// more), and only three members of each item matter here, so it is read with
// simdjson (its DOM parser picks the fastest kernel this processor has at run
// time) rather than built into a tree of owned values.
#include <simdjson.h>

#include <charconv>
#include <cmath>
#include <cstdint>
#include <stdexcept>

#include "library/catalogue.h"

namespace brindlo {
namespace {

using simdjson::dom::element;
using simdjson::dom::element_type;

long long size_of(element value) {
  switch (value.type()) {
    case element_type::INT64:
      return value.get_int64();
    case element_type::UINT64:
      return static_cast<long long>(std::min<uint64_t>(value.get_uint64(), INT64_MAX));
    case element_type::DOUBLE: {
      const double number = value.get_double();
      return std::isfinite(number) && std::abs(number) < 9.2e18 ? static_cast<long long>(number) : 0;
    }
    case element_type::STRING: {
      const std::string_view text = value.get_string();
      long long number = 0;
      const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), number);
      return ec == std::errc() && end == text.data() + text.size() ? number : 0;
    }
    default:
      return 0;
  }
}

MediaItem read_item(simdjson::dom::object item) {
  MediaItem result;
  for (const auto field : item) {
    if (field.key == "id" && !field.value.is_null()) {
      result.id = field.value.is_string() ? std::string(std::string_view(field.value.get_string()))
                                          : simdjson::minify(field.value);
    } else if (field.key == "file_size") {
      result.file_size = size_of(field.value);
    } else if (field.key == "captured_at") {
      if (field.value.is_string()) {
        const std::string_view text = field.value.get_string();
        if (!text.empty()) result.captured_at = std::string(text);
      } else if (!field.value.is_null()) {
        result.captured_at = simdjson::minify(field.value);  // not a timestamp: a filter will say so
      }
    }
  }
  if (result.id.empty()) throw std::runtime_error("a cached item has no id");
  return result;
}

}  // namespace

MediaList load_media_cache(const std::filesystem::path& file) {
  try {
    simdjson::dom::parser parser;
    const simdjson::dom::object root = parser.load(file.string()).get_object();
    element total;
    simdjson::dom::array media;
    if (root["total_items"].get(total) != simdjson::SUCCESS ||
        root["media"].get_array().get(media) != simdjson::SUCCESS) {
      throw std::runtime_error("the media cache lacks total_items or media");
    }
    MediaList list;
    list.total = size_of(total);
    list.items.reserve(media.size());
    for (const element item : media) list.items.push_back(read_item(item.get_object()));
    return list;
  } catch (const simdjson::simdjson_error& error) {
    throw std::runtime_error("cannot read the media cache " + file.string() + ": " + error.what());
  }
}

}  // namespace brindlo
