// windows.h first: the other Windows headers need its types.
#include "platform/windows/win32.h"

#include <objbase.h>
#include <shellapi.h>

#include "platform/windows/windows_platform.h"

namespace brindlo::platform {
namespace {

// COM for this call's thread, as ShellExecuteExW asks; a thread that has it
// already keeps its own.
class ComForThisThread {
 public:
  ComForThisThread() : ok_(SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE))) {}
  ComForThisThread(const ComForThisThread&) = delete;
  ComForThisThread& operator=(const ComForThisThread&) = delete;
  ~ComForThisThread() {
    if (ok_) CoUninitialize();
  }

 private:
  bool ok_;
};

// The default program for `target`; no shell command line is ever built.
bool shell_open(const std::wstring& target) {
  ComForThisThread com;
  SHELLEXECUTEINFOW info{};
  info.cbSize = sizeof info;
  // NOASYNC: this thread may end right after; FLAG_NO_UI: no error dialogs.
  info.fMask = SEE_MASK_NOASYNC | SEE_MASK_FLAG_NO_UI;
  info.lpVerb = L"open";
  info.lpFile = target.c_str();
  info.nShow = SW_SHOWNORMAL;
  return ShellExecuteExW(&info) != FALSE;
}

class WindowsDesktop final : public Desktop {
 public:
  bool open_path(const std::filesystem::path& path) override { return shell_open(path.native()); }
  void open_url(const std::string& url) override {
    // Only web addresses: anything else would open as a file or a program.
    if (url.starts_with("https://") || url.starts_with("http://")) shell_open(win32::widen(url));
  }
};

}  // namespace

std::unique_ptr<Desktop> make_windows_desktop() { return std::make_unique<WindowsDesktop>(); }

}  // namespace brindlo::platform
