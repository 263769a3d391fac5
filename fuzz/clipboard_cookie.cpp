// Text pasted as a GoPro cookie. What passes the reader's checks goes to a
// closed loopback port and fails there; the program must answer the page
// either way.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/api_harness.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto& harness = brindlo::fuzz::harness();
  const std::string text(brindlo::fuzz::text(data, size));
  const std::size_t before = harness.window->count;
  harness.toolkit.clipboard = text;
  harness.api.get_clipboard_cookie();
  if (harness.window->count != before + 1) __builtin_trap();
  // A pasted cookie never reaches the page.
  if (text.find("gp_access_token") != std::string::npos && harness.window->last.find(text) != std::string::npos) {
    __builtin_trap();
  }
  return 0;
}
