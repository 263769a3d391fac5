// The script-literal encoder. Each literal must be printable ASCII and read
// back as the text it came from; a real JavaScript engine checks that in a
// step of its own (fuzz/check_js_literals.js) over the literals written to
// $BRINDLO_JS_LITERALS, one JSON line per input.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>

#include "core/js.h"
#include "fuzz/input_file.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string input(brindlo::fuzz::text(data, size));
  const std::string literal = brindlo::js::literal(input);
  if (literal.size() < 2 || literal.front() != '"' || literal.back() != '"') __builtin_trap();
  for (const char c : literal) {
    if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) >= 0x7f) __builtin_trap();
  }
  // Valid UTF-8 reads back unchanged through a JSON parser as well.
  const auto back = brindlo::Json::parse(literal, nullptr, false);
  if (!back.is_string()) __builtin_trap();
  bool valid_utf8 = true;
  try {
    (void)brindlo::Json(input).dump();
  } catch (const brindlo::Json::type_error&) {
    valid_utf8 = false;
  }
  if (valid_utf8 && back.get<std::string>() != input) __builtin_trap();
  if (const char* out = std::getenv("BRINDLO_JS_LITERALS")) {
    std::string hex;
    static const char digits[] = "0123456789abcdef";
    for (const char c : input) {
      hex += digits[static_cast<unsigned char>(c) >> 4];
      hex += digits[static_cast<unsigned char>(c) & 15];
    }
    std::ofstream(out, std::ios::app) << brindlo::Json::object({{"input", hex}, {"literal", literal}}).dump() << '\n';
  }
  return 0;
}
