// Prints the names of every bridge operation as a JSON array, so that the
// page tests' stand-in bridge offers exactly what the program offers.
#include <iostream>

#include "core/json.h"
#include "shell/bridge.h"

int main() {
  std::cout << brindlo::Json(brindlo::all_operations().names()).dump() << '\n';
  return 0;
}
