#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace brindlo::platform {

// The first character of UTF-8 text: its length in bytes (1 for a byte that
// starts no valid character) and whether it is a letter or digit in the
// Unicode sense. Text must not be empty.
struct TextCharacter {
  std::size_t length = 1;
  bool valid = false;
  bool letter_or_digit = false;
};
TextCharacter first_character(std::string_view text);

// The SHA-256 digest of `data` in lower-case hex.
std::string sha256_hex(std::string_view data);

}  // namespace brindlo::platform
