#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "core/json.h"

namespace brindlo {

// A text the page shows: the English text (what the log and the status
// record keep), and the locale key and values the page translates it by. A
// text from elsewhere, such as a server's own message, has no key.
struct Message {
  std::string key;
  std::string text;
  Json params = Json::object();

  static Message plain(std::string text) { return {{}, std::move(text), Json::object()}; }
  // What the page gets beside the text: {"key", "params"}, or null without a key.
  Json for_page() const;
};

// How many {name} places an English template holds.
constexpr std::size_t count_params(std::string_view english) {
  std::size_t count = 0;
  for (std::size_t at = english.find('{'); at != std::string_view::npos; at = english.find('{', at + 1)) ++count;
  return count;
}

// The names of a template's {name} places, in order.
std::vector<std::string> param_names(std::string_view english);

// One value for the next {name} of a template, in order.
Message format_message(std::string_view key, std::string_view english, std::vector<Json> values);

// A message of the catalogue (core/messages.h): called with one value per
// {name} of its English text, in order; numbers stay numbers for the page.
template <std::size_t N>
struct MessageTemplate {
  std::string_view key;
  std::string_view english;

  template <class... V>
  Message operator()(const V&... values) const {
    static_assert(sizeof...(V) == N, "a message takes one value per {name} of its English text");
    return format_message(key, english, {param_value(values)...});
  }

 private:
  template <class V>
  static Json param_value(const V& value) {
    if constexpr (std::is_arithmetic_v<V>) {
      return Json(value);
    } else {
      return Json(std::string(value));
    }
  }
};

}  // namespace brindlo
