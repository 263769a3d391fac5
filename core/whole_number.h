#pragma once

#include <optional>
#include <string_view>

#include "core/json.h"

namespace brindlo {

// The one reading of "a whole number, or numeric text", wherever a value may
// come as either: a JSON integer within the signed 64-bit range; a finite
// number within it, its fraction cut toward zero; or text holding a decimal
// integer, with an optional sign and optional white space around it. Anything
// else, including a number past the range, is no whole number.
std::optional<long long> whole_number(const Json& value);

// The same reading, for each kind of value on its own.
std::optional<long long> whole_number_from_unsigned(unsigned long long value);
std::optional<long long> whole_number_from_double(double value);
std::optional<long long> whole_number_from_text(std::string_view text);

}  // namespace brindlo
