#pragma once

#include <cstdio>
#include <string>

namespace brindlo::testing {

// Sizes as the page shows them: MB of 1048576 bytes, two decimals, worked out
// apart from the code under test.
inline std::string mb(double bytes) {
  char text[48];
  std::snprintf(text, sizeof text, "%.2f", bytes / (1024.0 * 1024.0));
  return text;
}

}  // namespace brindlo::testing
