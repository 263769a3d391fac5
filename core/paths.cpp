/*
 * Works out where the program's files live and which id it runs under, leaving what depends on the
 * system to the platform calls. The data folder also determines the id: the same path yields the
 * same id at the next start.
 */
#include "core/paths.h"

#include <stdexcept>
#include <string_view>
#include <system_error>

#include "platform/environment.h"
#include "platform/files.h"
#include "platform/path_text.h"
#include "platform/text.h"

namespace brindlo {

std::filesystem::path find_base_path(const std::filesystem::path& executable) {
  const auto bin = executable.parent_path();
  if (std::filesystem::is_directory(bin / "resources")) return bin / "resources";
  // For /usr/bin/brindlo this gives /usr/share/brindlo, returned without checking that it exists.
  return bin.parent_path() / "share" / "brindlo";
}

std::filesystem::path home_folder() { return platform::home_folder(); }

std::optional<std::filesystem::path> data_path_from_environment() {
  if (const auto local = platform::environment_value("LOCALAPPDATA"))
    return platform::path_from_utf8(*local) / "Brindlo";
  const auto home = home_folder();
  if (home.empty()) return std::nullopt;
  return home / "Brindlo";
}

void tidy_data_folder(const std::filesystem::path& data, std::chrono::seconds min_age) {
  platform::remove_leftovers_beside(
      data, [](std::string_view target) { return target.ends_with(".json"); }, min_age);
}

std::string instance_id(const std::filesystem::path& data) {
  std::string id = kAppId;
  if (data == home_folder() / "Brindlo") return id;
  // The letter matters: a hash can start with a digit, which a part of a bus name may not. The 16
  // hex digits added next are the first 64 bits of the hash.
  id += ".d";
  id += platform::sha256_hex(platform::path_to_utf8(data)).substr(0, 16);
  return id;
}

void create_folder(const std::filesystem::path& folder) {
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  if (error || !std::filesystem::is_directory(folder)) {
    throw std::runtime_error("cannot create the folder " + platform::path_to_utf8(folder) + ": " +
                             (error ? error.message() : "a file of that name is in the way"));
  }
}

std::filesystem::path current_executable() { return platform::current_executable(); }

}  // namespace brindlo
