/*
 * Binds the platform's factory functions to their Linux implementations.
 */
#include "platform/system.h"

#include "platform/linux/gtk_toolkit.h"
#include "platform/linux/launcher.h"
#include "platform/linux/secret_store.h"

namespace brindlo::platform {

std::unique_ptr<Toolkit> make_toolkit(const ToolkitOptions& options, std::string& error) {
  return make_gtk_toolkit(options, error);
}

std::unique_ptr<Desktop> make_desktop() { return make_linux_desktop(); }

SecretServices make_secret_services() {
  auto store = make_libsecret_store();
  // The protector keeps a reference to the store, so the store must outlive it; moving the
  // unique_ptr below leaves the store at the same address.
  auto protector = make_sealing_protector(*store);
  return {std::move(store), std::move(protector)};
}

std::unique_ptr<Launcher> make_launcher() { return make_linux_launcher(); }

}  // namespace brindlo::platform
