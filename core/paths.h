#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

namespace brindlo {

struct Paths {
  std::filesystem::path base;  // BASE_PATH, the resources
  std::filesystem::path data;  // DATA_PATH
};
// The reverse-DNS id of the desktop file, the metainfo and the icon.
inline constexpr const char* kAppId = "app.brindlo.Brindlo";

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

// Files a killed process left half-written in the data folder go, once
// `min_age` old. The folder holds only our own JSON files.
void tidy_data_folder(const std::filesystem::path& data, std::chrono::seconds min_age);

// The program's id on the session bus, which allows one program per data
// folder: the desktop file's id for the usual folder, with a suffix drawn from
// the folder for any other (a test's, a demo's).
std::string instance_id(const std::filesystem::path& data);

// The user's home folder ($HOME, else the account's entry).
std::filesystem::path home_folder();

}  // namespace brindlo
