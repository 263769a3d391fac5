// The check a downloaded archive passes before it takes its final name.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/input_file.h"
#include "gopro/zip_check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto file = brindlo::fuzz::write_input("archive.zip", brindlo::fuzz::text(data, size));
  std::string why;
  if (!brindlo::is_complete_zip(file, why) && why.empty()) __builtin_trap();
  return 0;
}
