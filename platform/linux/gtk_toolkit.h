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

}  // namespace brindlo::platform
