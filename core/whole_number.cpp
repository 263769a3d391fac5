/*
 * Turns a JSON value, or a plain number or text, into a signed 64-bit integer, or into nothing
 * when it does not fit or is not a number. whole_number looks at the JSON type and passes the
 * value to the matching converter.
 */
#include "core/whole_number.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <system_error>

#include "core/ascii.h"

namespace brindlo {

std::optional<long long> whole_number_from_unsigned(unsigned long long value) {
  if (value > static_cast<unsigned long long>(std::numeric_limits<long long>::max())) return std::nullopt;
  return static_cast<long long>(value);
}

std::optional<long long> whole_number_from_double(double value) {
  if (!std::isfinite(value)) return std::nullopt;
  const double whole = std::trunc(value);
  // 2^63 is exact as a double; everything in [-2^63, 2^63) converts.
  constexpr double kLimit = 9223372036854775808.0;
  if (whole < -kLimit || whole >= kLimit) return std::nullopt;
  return static_cast<long long>(whole);
}

std::optional<long long> whole_number_from_text(std::string_view text) {
  text = trim_ascii_space(text);
  // from_chars takes "-" but not "+"; one sign at most either way.
  if (text.size() > 1 && text.front() == '+' && text[1] != '-') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  long long value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The whole text must be used up: "12.5" stops at the point and gives nothing, though the number
  // 12.5 gives 12.
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

std::optional<long long> whole_number(const Json& value) {
  // Comes before the integer test, which is also true of unsigned values and would convert them
  // without the range check.
  if (value.is_number_unsigned()) return whole_number_from_unsigned(value.get<unsigned long long>());
  if (value.is_number_integer()) return value.get<long long>();
  if (value.is_number_float()) return whole_number_from_double(value.get<double>());
  if (value.is_string()) return whole_number_from_text(value.get_ref<const std::string&>());
  return std::nullopt;
}

}  // namespace brindlo
