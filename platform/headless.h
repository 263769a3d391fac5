#pragma once

#include <memory>
#include <optional>
#include <string>

#include "platform/toolkit.h"

// The toolkit and the desktop for a run without a window: the command line.
// Nothing here starts a GUI.
namespace brindlo::platform {

// Opens no window (each comes back closed) and has no folder dialog; its
// clipboard holds `clipboard`, or cannot be read when that is nothing.
std::unique_ptr<Toolkit> make_headless_toolkit(std::optional<std::string> clipboard);

// The desktop's default actions, with notifications sent straight to the
// session's notification service (no application object needed), waiting
// at most a few seconds.
std::unique_ptr<Desktop> make_headless_desktop();

}  // namespace brindlo::platform
