// Prints the names of every bridge operation as a JSON array, so that the
// page tests' stand-in bridge offers exactly what the program offers; with
// --markdown, the README's list of them.
#include <iostream>
#include <string_view>

#include "core/json.h"
#include "shell/bridge.h"

int main(int argc, char** argv) {
  if (argc > 1 && std::string_view(argv[1]) == "--markdown") {
    std::cout << brindlo::describe_operations(brindlo::all_operations());
    return 0;
  }
  std::cout << brindlo::Json(brindlo::all_operations().names()).dump() << '\n';
  return 0;
}
