// windows.h first: the other Windows headers need its types.
#include "platform/windows/win32.h"

#include <io.h>
#include <softpub.h>
#include <wintrust.h>

#include "platform/path_text.h"
#include "platform/windows/windows_platform.h"

namespace brindlo::platform {
namespace {

enum class Authenticode { trusted, unsigned_file, refused };

// The file's Authenticode signature, read through the handle held open
// deny-write, so the file checked is the file started.
Authenticode check_signature(const InputFile& program, LONG& status) {
  WINTRUST_FILE_INFO file{};
  file.cbStruct = sizeof file;
  file.pcwszFilePath = program.path().c_str();
  file.hFile = reinterpret_cast<HANDLE>(_get_osfhandle(program.native_handle()));
  WINTRUST_DATA data{};
  data.cbStruct = sizeof data;
  data.dwUIChoice = WTD_UI_NONE;
  // Revocation lists would need the network at the moment of the update.
  data.fdwRevocationChecks = WTD_REVOKE_NONE;
  data.dwUnionChoice = WTD_CHOICE_FILE;
  data.pFile = &file;
  data.dwStateAction = WTD_STATEACTION_VERIFY;
  GUID action = WINTRUST_ACTION_GENERIC_VERIFY_V2;
  status = WinVerifyTrust(static_cast<HWND>(INVALID_HANDLE_VALUE), &action, &data);
  const DWORD detail = GetLastError();
  data.dwStateAction = WTD_STATEACTION_CLOSE;
  WinVerifyTrust(static_cast<HWND>(INVALID_HANDLE_VALUE), &action, &data);
  if (status == ERROR_SUCCESS) return Authenticode::trusted;
  // No signature at all, as opposed to one that does not hold.
  if (status == TRUST_E_NOSIGNATURE && (detail == static_cast<DWORD>(TRUST_E_NOSIGNATURE) ||
                                        detail == static_cast<DWORD>(TRUST_E_SUBJECT_FORM_UNKNOWN) ||
                                        detail == static_cast<DWORD>(TRUST_E_PROVIDER_UNKNOWN))) {
    return Authenticode::unsigned_file;
  }
  return Authenticode::refused;
}

class WindowsLauncher final : public Launcher {
 public:
  // The minisign check has passed already; an Authenticode signature, where
  // the file has one, must hold too.
  void start(const InputFile& program, const std::string& name) override {
    (void)name;
    LONG status = 0;
    if (check_signature(program, status) == Authenticode::refused) {
      throw LaunchError("the installer's Authenticode signature is not trusted: " +
                        win32::error_text(static_cast<DWORD>(status)));
    }
    // The program's own path as its command line: no shell, no arguments.
    std::wstring command_line = L"\"" + program.path().native() + L"\"";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    if (!CreateProcessW(program.path().c_str(), command_line.data(), nullptr, nullptr, FALSE,
                        CREATE_NEW_PROCESS_GROUP | CREATE_UNICODE_ENVIRONMENT, nullptr, nullptr, &startup, &process)) {
      const DWORD error = GetLastError();
      throw LaunchError("cannot start the installer " + path_to_utf8(program.path()) + ": " + win32::error_text(error));
    }
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
  }
};

}  // namespace

std::unique_ptr<Launcher> make_windows_launcher() { return std::make_unique<WindowsLauncher>(); }

}  // namespace brindlo::platform
