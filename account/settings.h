#pragma once

#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"

namespace brindlo {

// The e-mail as it may stand in a file name: every character but letters,
// digits, "_", "-" and "." becomes "_".
std::string safe_email(std::string_view email);

// The first of the languages offered that the environment asks for: LANGUAGE
// (a list split by ":"), then LC_ALL, LC_MESSAGES and LANG, each as
// "de_DE.UTF-8" or "de"; "" when none of them names one. `env` reads a
// variable, nothing when it is unset.
std::string system_language(const std::function<std::optional<std::string>(const char*)>& env,
                            const std::vector<std::string>& offered);

// The settings files (device-wide and per account) in the data folder, and
// the languages the resource folder carries.
class SettingsStore {
 public:
  // The current account's e-mail, "" when no account is signed in.
  using CurrentEmail = std::function<std::string()>;
  SettingsStore(std::filesystem::path data, std::filesystem::path base, CurrentEmail current_email);

  // The bridge operations.
  Json load_app_settings();
  void save_app_settings(const Json& settings);
  bool is_setup_complete() const;
  std::vector<std::string> get_available_languages() const;
  Json load_locale(const std::string& code) const;
  // The system's language when the program carries it, else "".
  std::string get_system_language() const;

  // A setting the back end keeps for the current account (in the global
  // file while signed out, as the page's own are); the page's saves leave it
  // as it is. Null when absent.
  Json backend_setting(const std::string& key);
  void set_backend_setting(const std::string& key, const Json& value);

 private:
  std::filesystem::path global_settings_file() const;
  std::optional<std::filesystem::path> user_settings_file(const std::string& email) const;

  const std::filesystem::path data_;
  const std::filesystem::path base_;
  const CurrentEmail current_email_;
  std::mutex files_mutex_;  // one read-modify-write of the settings files at a time
};

}  // namespace brindlo
