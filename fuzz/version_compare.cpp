// The version comparison: the feed's version against this program's, as two
// texts split at the first line break.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/input_file.h"
#include "update/updater.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input = brindlo::fuzz::text(data, size);
  const std::size_t cut = input.find('\n');
  const std::string_view current = input.substr(0, cut);
  const std::string_view latest = cut == std::string_view::npos ? std::string_view{} : input.substr(cut + 1);
  const auto newer = [](std::string_view a, std::string_view b) { return brindlo::Updater::_compare_versions(a, b); };
  // An order: never both ways, never against itself, and ".0" adds nothing.
  if (newer(current, latest) && newer(latest, current)) __builtin_trap();
  if (newer(current, current)) __builtin_trap();
  const std::string padded = std::string(current) + ".0";
  if (newer(current, padded) || newer(padded, current)) __builtin_trap();
  if (newer(current, latest) && newer(padded, latest) != newer(current, latest)) __builtin_trap();
  return 0;
}
