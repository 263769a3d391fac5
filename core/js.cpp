#include "core/js.h"

#include <charconv>
#include <cmath>

namespace brindlo::js {

std::string literal(std::string_view text) {
  // JSON string encoding with every non-ASCII character escaped: quotes,
  // backslashes, controls, U+2028 and U+2029 can never end the literal early.
  // Bytes that are not UTF-8 become U+FFFD rather than failing the callback.
  return Json(std::string(text)).dump(-1, ' ', true, Json::error_handler_t::replace);
}

std::string number(double value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value > 0 ? "Infinity" : "-Infinity";
  char text[32];
  const auto result = std::to_chars(text, text + sizeof text, value);
  return std::string(text, result.ptr);
}

std::string number(long long value) { return std::to_string(value); }

std::string boolean(bool value) { return value ? "true" : "false"; }

std::string object(const Json& value) { return value.dump(-1, ' ', true, Json::error_handler_t::replace); }

}  // namespace brindlo::js
