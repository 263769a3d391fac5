// The capture-date filter of a download request, as the page sends it.
#include <chrono>
#include <cstddef>
#include <cstdint>

#include "fuzz/input_file.h"
#include "library/catalogue.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace std::chrono;
  const auto text = brindlo::fuzz::text(data, size);
  // The bytes as a whole filter, and as the custom range inside one.
  const auto filter = brindlo::Json::parse(text, nullptr, false);
  const auto custom = brindlo::Json::object({{"type", "custom"}, {"range", brindlo::Json(std::string(text))}});
  for (const auto today : {brindlo::Day(2026y / March / 1), brindlo::Day(1970y / January / 1)}) {
    if (!filter.is_discarded()) (void)brindlo::parse_date_filter(filter, today);
    (void)brindlo::parse_date_filter(custom, today);
  }
  (void)brindlo::parse_day(text);
  return 0;
}
