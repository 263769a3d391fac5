#include "platform/environment.h"

// windows.h first: the other Windows headers need its types.
#include "platform/windows/win32.h"

#include <cstdlib>

namespace brindlo::platform {

std::optional<std::string> environment_value(const char* name) {
  // The wide environment: the narrow one is in the ANSI code page.
  const wchar_t* value = _wgetenv(win32::widen(name).c_str());
  if (value == nullptr || *value == L'\0') return std::nullopt;
  return win32::narrow(value);
}

}  // namespace brindlo::platform
