// An item's captured_at as the cloud or the cache gives it.
#include <cstddef>
#include <cstdint>
#include <stdexcept>

#include "fuzz/input_file.h"
#include "library/catalogue.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto text = brindlo::fuzz::text(data, size);
  try {
    const brindlo::Day day = brindlo::capture_day(text);
    // A timestamp's day is the one its first ten characters name.
    if (brindlo::parse_day(text.substr(0, 10)) != day) __builtin_trap();
  } catch (const std::invalid_argument&) {
  }
  return 0;
}
