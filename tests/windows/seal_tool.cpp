// Seals standard input with DPAPI for the purpose given, as the program
// would, and prints the stored form: the command-line test under Wine puts
// an account's token in place with it.
#include <cstdio>
#include <iostream>
#include <iterator>
#include <string>

#include "platform/windows/windows_platform.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fputs("usage: windows_seal_tool PURPOSE < secret\n", stderr);
    return 64;
  }
  const std::string secret((std::istreambuf_iterator<char>(std::cin)), std::istreambuf_iterator<char>());
  const auto sealed = brindlo::platform::make_dpapi_protector()->protect(secret, argv[1]);
  if (!sealed) return 1;
  std::fputs(sealed->c_str(), stdout);
  return 0;
}
