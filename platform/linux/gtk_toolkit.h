#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "platform/toolkit.h"

namespace brindlo::platform {

struct GtkToolkitOptions {
  // The web views' own data and cache folders, never the toolkit's defaults.
  std::filesystem::path data_folder;
  std::filesystem::path cache_folder;
  // Lets WebKitWebDriver drive the main window (test builds only).
  bool automation = false;
  std::string app_name = "Brindlo";
  std::string app_version;
};

// GTK 3 + WebKitGTK 4.1. Create it on the main thread; nothing for no display.
std::unique_ptr<Toolkit> make_gtk_toolkit(const GtkToolkitOptions& options, std::string& error);

std::unique_ptr<Desktop> make_linux_desktop();

// The X window role of the main window, by which a later launch finds it.
inline constexpr const char* kMainWindowRole = "brindlo-main";

// One program per session bus and app id: true when this process is the first
// to claim it, and from then on a later launch brings the main window to the
// front. False when another process holds it; that one has been asked to show
// itself. Call on the main thread before the GUI loop runs; the claim lasts
// until the process ends.
bool claim_single_instance(const std::string& app_id);

}  // namespace brindlo::platform
