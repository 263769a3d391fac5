/*
 * Fills the {name} places of an English template and keeps the same values by name, so one Message
 * holds both the finished text and what a translation needs.
 */
#include "core/message.h"

#include <stdexcept>

namespace brindlo {

Json Message::for_page() const {
  if (key.empty()) return nullptr;
  return Json::object({{"key", key}, {"params", params}});
}

std::vector<std::string> param_names(std::string_view english) {
  std::vector<std::string> names;
  for (std::size_t open = english.find('{'); open != std::string_view::npos; open = english.find('{', open + 1)) {
    const std::size_t close = english.find('}', open);
    if (close == std::string_view::npos) throw std::logic_error("unclosed {name} in: " + std::string(english));
    names.emplace_back(english.substr(open + 1, close - open - 1));
  }
  return names;
}

Message format_message(std::string_view key, std::string_view english, std::vector<Json> values) {
  Message message{std::string(key), {}, Json::object()};
  std::size_t value = 0;
  std::size_t from = 0;
  // One pass, so a {name} inside an inserted value is never filled again.
  for (std::size_t open = english.find('{'); open != std::string_view::npos; open = english.find('{', from)) {
    const std::size_t close = english.find('}', open);
    message.text.append(english.substr(from, open - from));
    const std::string name(english.substr(open + 1, close - open - 1));
    // Values are matched by position, not by name: "Zip {number}/{count} downloaded." with 2 and 5
    // gives "Zip 2/5 downloaded." With too few values, at() throws std::out_of_range.
    const Json& given = values.at(value++);
    message.text += given.is_string() ? given.get<std::string>() : given.dump();
    // A name used twice takes two values in the text, but params keeps only the second.
    message.params[name] = given;
    from = close + 1;
  }
  message.text.append(english.substr(from));
  return message;
}

}  // namespace brindlo
