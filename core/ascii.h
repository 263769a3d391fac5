#pragma once

#include <string_view>

namespace brindlo {

// Text without the ASCII white space around it (what isspace takes in the C
// locale), whatever the program's locale is.
inline std::string_view trim_ascii_space(std::string_view text) {
  constexpr std::string_view kSpace = " \t\n\r\f\v";
  const auto first = text.find_first_not_of(kSpace);
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(kSpace) - first + 1);
}

}  // namespace brindlo
