// Started by the launcher test with no arguments: leaves "{own path}.ran"
// holding its command line, so the test sees that it ran and how.
// windows.h first: the other Windows headers need its types.
#include <windows.h>

#include <string>

int main() {
  std::wstring self(32768, L'\0');
  self.resize(GetModuleFileNameW(nullptr, self.data(), static_cast<DWORD>(self.size())));
  HANDLE out =
      CreateFileW((self + L".ran").c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (out == INVALID_HANDLE_VALUE) return 1;
  const std::wstring line = GetCommandLineW();
  DWORD written = 0;
  WriteFile(out, line.data(), static_cast<DWORD>(line.size() * sizeof(wchar_t)), &written, nullptr);
  CloseHandle(out);
  return 0;
}
