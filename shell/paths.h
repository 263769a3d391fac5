#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace brindlo {

struct Paths {
  std::filesystem::path base;  // BASE_PATH, the resources
  std::filesystem::path data;  // DATA_PATH
};

// BASE_PATH: the read-only resource folder. It is the folder "resources"
// beside the executable (a build tree, or a test's own copy of the program),
// else the installed share/brindlo next to the executable's bin folder.
std::filesystem::path find_base_path(const std::filesystem::path& executable);

// DATA_PATH: "Brindlo" inside $LOCALAPPDATA, else inside the home folder.
// Returns nothing when neither is known.
std::optional<std::filesystem::path> data_path_from_environment();

// Creates the folder with its parents; an existing folder is fine.
// Throws std::runtime_error with a readable reason.
void create_folder(const std::filesystem::path& folder);

std::filesystem::path current_executable();

// The user's home folder ($HOME, else the account's entry).
std::filesystem::path home_folder();

}  // namespace brindlo
