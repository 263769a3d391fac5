#include "platform/system.h"

#include "platform/windows/windows_platform.h"

namespace brindlo::platform {

// The window toolkit on Windows is the WebView2 adapter, which needs the
// WebView2 SDK; this build has none, so there is no window.
std::unique_ptr<Toolkit> make_toolkit(const ToolkitOptions&, std::string& error) {
  error = "this build has no window: the WebView2 adapter is not built";
  return nullptr;
}

std::unique_ptr<Desktop> make_desktop() { return make_windows_desktop(); }

SecretServices make_secret_services() { return {make_credential_manager_store(), make_dpapi_protector()}; }

std::unique_ptr<Launcher> make_launcher() { return make_windows_launcher(); }

}  // namespace brindlo::platform
