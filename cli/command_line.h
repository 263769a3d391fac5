#pragma once

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/paths.h"
#include "shell/config.h"

namespace brindlo::cli {

// The program's folders and configuration, as the window settles them; on
// failure nothing, and why in `error`.
using StartFolders = std::function<std::optional<std::pair<Paths, Config>>(std::string& error)>;

// Runs a command of the command line (the arguments after the program's
// name) and returns its exit code. Nothing here starts a GUI.
int run_command(const std::vector<std::string>& args, const StartFolders& start);

}  // namespace brindlo::cli
