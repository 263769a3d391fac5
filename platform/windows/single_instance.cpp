// windows.h first: the other Windows headers need its types.
#include "platform/windows/win32.h"

#include <algorithm>

#include "platform/windows/windows_platform.h"

namespace brindlo::platform {

bool claim_single_instance(const std::string& app_id) {
  // Local\: this user's session. A name may hold no further backslash.
  std::wstring name = L"Local\\" + win32::widen(app_id);
  std::replace(name.begin() + 6, name.end(), L'\\', L'_');
  HANDLE mutex = CreateMutexW(nullptr, FALSE, name.c_str());
  // No mutex at all: nothing to coordinate with, so this one runs.
  if (mutex == nullptr) return true;
  if (GetLastError() == ERROR_ALREADY_EXISTS) {
    CloseHandle(mutex);
    return false;
  }
  // Kept open until the process ends: the open handle is the claim.
  return true;
}

}  // namespace brindlo::platform
