#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "platform/launcher.h"
#include "platform/secrets.h"
#include "platform/toolkit.h"

// The program's OS services, each made by this platform's implementation
// under platform/<os>/. Only the program's start names them.
namespace brindlo::platform {

struct ToolkitOptions {
  // The web views' own data and cache folders, never the toolkit's defaults.
  std::filesystem::path data_folder;
  std::filesystem::path cache_folder;
  // Lets a WebDriver drive the main window (test builds only).
  bool automation = false;
  std::string app_name = "Brindlo";
  std::string app_version;
};

// The window toolkit. Create it on the main thread; nothing, and `error`
// says why, when there is no display.
std::unique_ptr<Toolkit> make_toolkit(const ToolkitOptions& options, std::string& error);

std::unique_ptr<Desktop> make_desktop();

// The credential store and the protector that seals secrets with a key kept
// in it. The protector uses the store, so it goes first.
struct SecretServices {
  std::unique_ptr<CredentialStore> credentials;
  std::unique_ptr<SecretProtector> protector;
};
SecretServices make_secret_services();

std::unique_ptr<Launcher> make_launcher();

// One program per session and app id: true when this process is the first
// to claim it, and from then on a later launch brings the main window to the
// front. False when another process holds it; that one has been asked to show
// itself. Call on the main thread before the GUI loop runs; the claim lasts
// until the process ends.
bool claim_single_instance(const std::string& app_id);

}  // namespace brindlo::platform
