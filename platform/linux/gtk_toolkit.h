#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "platform/system.h"
#include "platform/toolkit.h"

namespace brindlo::platform {

using GtkToolkitOptions = ToolkitOptions;

// GTK 3 + WebKitGTK 4.1. Create it on the main thread; nothing for no display.
std::unique_ptr<Toolkit> make_gtk_toolkit(const GtkToolkitOptions& options, std::string& error);

std::unique_ptr<Desktop> make_linux_desktop();

// The X window role of the main window, by which a later launch finds it.
inline constexpr const char* kMainWindowRole = "brindlo-main";

}  // namespace brindlo::platform
