// windows.h first: the other Windows headers need its types.
#include "platform/windows/win32.h"

#include <cstdio>
#include <exception>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/path_text.h"
#include "shell/app.h"

// The arguments arrive in UTF-16 and the program reads UTF-8: a folder named
// "写真" must reach it whole, whatever the ANSI code page.
int wmain(int argc, wchar_t** argv) {
  // What the program prints is UTF-8; a console shows it as such.
  SetConsoleOutputCP(CP_UTF8);
  std::vector<std::string> args;
  try {
    for (int i = 0; i < argc; ++i) args.push_back(brindlo::platform::path_to_utf8(std::filesystem::path(argv[i])));
  } catch (const std::exception&) {
    std::fputs("brindlo: an argument is not valid text\n", stderr);
    return 64;
  }
  std::vector<char*> pointers;
  for (auto& arg : args) pointers.push_back(arg.data());
  pointers.push_back(nullptr);
  return brindlo::run_program(argc, pointers.data());
}
