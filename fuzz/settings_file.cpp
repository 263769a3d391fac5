// The settings file as the program finds it on disk.
#include <cstddef>
#include <cstdint>

#include "fuzz/api_harness.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto& api = brindlo::fuzz::harness().api;
  brindlo::fuzz::write_input("brindlo_settings.json", brindlo::fuzz::text(data, size));
  // Whatever the file holds, the program reads an object and keeps going.
  if (!api.load_app_settings().is_object()) __builtin_trap();
  (void)api.is_setup_complete();
  return 0;
}
