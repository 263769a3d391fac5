/*
 * Keeps the settings as JSON files, one for the device and one per account, and finds the
 * languages that the program carries. Loading lays the account's file over the global one; saving
 * splits the page's settings between them by key. The current e-mail is asked for on each load or
 * save and picks the file, with the global one standing in while signed out. Changes read a file,
 * alter it and write it back under files_mutex_, so that they do not undo one another.
 */
#include "account/settings.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <exception>
#include <system_error>
#include "account/account_files.h"

#include "core/json.h"
#include "core/log.h"
#include "core/paths.h"
#include "platform/path_text.h"
#include "platform/text.h"

namespace brindlo {
namespace {

constexpr char kGlobalSettingsFile[] = "brindlo_settings.json";

// These keys go to the global file even while an account is signed in.
bool is_device_wide(const std::string& key) { return key == "setup_complete" || key == "language"; }

// Written by the back end alone: the page hands back whatever it loaded, which
// may be older than what a scheduled run wrote since.
bool is_backend_key(const std::string& key) { return key == "backupSchedule"; }

// A missing or empty file is an empty object; so is one that cannot be read,
// after a log line.
Json read_settings(const std::filesystem::path& file, const char* which) {
  std::error_code error;
  // A size that cannot be read comes back as a huge number, not 0, so such a file still goes on to
  // the read below, where a failure is logged.
  if (!std::filesystem::exists(file, error) || std::filesystem::file_size(file, error) == 0) return Json::object();
  try {
    Json value = read_json_file(file);
    if (value.is_object()) return value;
    throw std::runtime_error("the file does not hold an object");
  } catch (const std::exception& failure) {
    log::error(std::string("Failed to load ") + which + " settings: " + failure.what());
    return Json::object();
  }
}

}  // namespace

std::string safe_email(std::string_view email) {
  std::string safe;
  while (!email.empty()) {
    const auto c = platform::first_character(email);
    // A byte that starts no UTF-8 character is one character here.
    const bool kept = c.valid && (c.letter_or_digit || email[0] == '_' || email[0] == '-' || email[0] == '.');
    if (kept) {
      safe.append(email.substr(0, c.length));
    } else {
      safe += '_';
    }
    email.remove_prefix(c.length);
  }
  return safe;
}

// current_email may be an empty function; the store then works as if signed out.
SettingsStore::SettingsStore(std::filesystem::path data, std::filesystem::path base, CurrentEmail current_email)
    : data_(std::move(data)), base_(std::move(base)), current_email_(std::move(current_email)) {}

std::filesystem::path SettingsStore::global_settings_file() const { return data_ / kGlobalSettingsFile; }

std::optional<std::filesystem::path> SettingsStore::user_settings_file(const std::string& email) const {
  if (email.empty()) return std::nullopt;
  // May rename a file that still has its older name, so even this const lookup can change the
  // disk.
  return account_file(data_, "brindlo_settings", email);
}

Json SettingsStore::load_app_settings() {
  const auto user_file = user_settings_file(current_email_ ? current_email_() : std::string());
  Json global = read_settings(global_settings_file(), "global");
  const Json user = user_file ? read_settings(*user_file, "user") : Json::object();

  Json merged = global;
  for (const auto& [key, value] : user.items()) merged[key] = value;
  // Taken from the global file alone, so a copy in the account's file has no effect. Global
  // {"a":1,"setup_complete":true} under user {"a":2,"setup_complete":false} gives a as 2 and
  // setup_complete as true.
  merged["setup_complete"] = global.value("setup_complete", Json(false));

  if (!merged.contains("downloadPath")) {
    const auto folder = home_folder() / "Downloads" / "Brindlo Media";
    try {
      create_folder(folder);
    } catch (const std::exception& error) {
      log::error(std::string("Failed to create default download path: ") + error.what());
    }
    merged["downloadPath"] = platform::path_to_utf8(folder);  // offered, not saved
  }
  return merged;
}

void SettingsStore::save_app_settings(const Json& settings) {
  const auto user_file = user_settings_file(current_email_ ? current_email_() : std::string());
  Json global_part = Json::object();
  Json user_part = Json::object();
  for (const auto& [key, value] : settings.items()) {
    // A back-end key sent by the page is dropped here; the value already on file is carried over
    // further down.
    if (!is_backend_key(key)) (is_device_wide(key) ? global_part : user_part)[key] = value;
  }

  // Signed out, the page's own settings live in the global file too.
  Json into_global = global_part;
  if (!user_file) {
    for (const auto& [key, value] : user_part.items()) into_global[key] = value;
  }
  {
    // One save at a time, so two saves never drop each other's keys.
    std::lock_guard lock(files_mutex_);
    if (!into_global.empty()) {
      // Merged into what is on file, so global keys that this save does not mention stay.
      Json global = read_settings(global_settings_file(), "global");
      for (const auto& [key, value] : into_global.items()) global[key] = value;
      try {
        write_json_file(global_settings_file(), global);
      } catch (const std::exception& error) {
        log::error(std::string("Failed to save global settings: ") + error.what());
      }
    }
    if (user_file && !user_part.empty()) {
      try {
        // Unlike the global file, this one is replaced: a key the page left out is gone, unless it
        // is a back-end key. A file {"a":1,"backupSchedule":S} saved with {"b":2} becomes
        // {"b":2,"backupSchedule":S}.
        Json written = user_part;
        const Json before = read_settings(*user_file, "user");
        for (const auto& [key, value] : before.items()) {
          if (is_backend_key(key)) written[key] = value;
        }
        write_json_file(*user_file, written);
        log::info("Saved user settings to " + platform::path_to_utf8(*user_file));
      } catch (const std::exception& error) {
        log::error(std::string("Failed to save user settings: ") + error.what());
      }
    }
  }
  log::info("Saved app settings: global=" + to_file_text(global_part) + ", user=" + to_file_text(user_part));
}

Json SettingsStore::backend_setting(const std::string& key) {
  const auto user_file = user_settings_file(current_email_ ? current_email_() : std::string());
  std::lock_guard lock(files_mutex_);
  // Signed in, the account's file alone is read; a value in the global file is not used as a
  // fallback.
  const Json settings = read_settings(user_file ? *user_file : global_settings_file(), user_file ? "user" : "global");
  return settings.value(key, Json());
}

void SettingsStore::set_backend_setting(const std::string& key, const Json& value) {
  const auto user_file = user_settings_file(current_email_ ? current_email_() : std::string());
  const auto file = user_file ? *user_file : global_settings_file();
  // Held from the read to the write, so a page save cannot slip in between and have its keys
  // overwritten.
  std::lock_guard lock(files_mutex_);
  Json settings = read_settings(file, user_file ? "user" : "global");
  settings[key] = value;
  try {
    write_json_file(file, settings);
  } catch (const std::exception& error) {
    log::error("Failed to save " + key + ": " + error.what());
  }
}

bool SettingsStore::is_setup_complete() const {
  const Json global = read_settings(global_settings_file(), "global");
  const auto it = global.find("setup_complete");
  // Anything but the boolean true, such as a missing file or the string "true", means the setup is
  // not done.
  return it != global.end() && it->is_boolean() && it->get<bool>();
}

std::vector<std::string> SettingsStore::get_available_languages() const {
  const auto folder = base_ / "locales";
  std::vector<std::string> codes;
  std::error_code error;
  if (!std::filesystem::is_directory(folder, error)) {
    log::warning("Locales directory not found at: " + platform::path_to_utf8(folder));
    return codes;
  }
  try {
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
      const auto name = platform::path_to_utf8(entry.path().filename());
      // "de.json" gives "de"; the size test skips a file named just ".json", which would give an
      // empty code.
      if (name.size() > 5 && name.ends_with(".json")) codes.push_back(name.substr(0, name.size() - 5));
    }
  } catch (const std::exception& failure) {
    log::error(std::string("Failed to list languages: ") + failure.what());
    // A listing that breaks off gives no languages rather than part of them.
    return {};
  }
  // Listings come in no set order here; the page shows them sorted.
  std::sort(codes.begin(), codes.end());
  return codes;
}

std::string system_language(const std::function<std::optional<std::string>(const char*)>& env,
                            const std::vector<std::string>& offered) {
  // "de_DE.UTF-8@euro" -> "de", when that is offered.
  const auto code_of = [&offered](std::string_view entry) {
    // Without any of these marks the search gives npos and the whole entry is the code. The region
    // is dropped, so "pt_BR" asks for "pt".
    std::string code(entry.substr(0, entry.find_first_of("_.@-")));
    std::transform(code.begin(), code.end(), code.begin(), [](unsigned char c) { return std::tolower(c); });
    return std::find(offered.begin(), offered.end(), code) != offered.end() ? code : std::string();
  };
  // LANGUAGE is a list, and one naming nothing offered gives way; of the
  // others the first that is set decides, as the C library does.
  if (const auto list = env("LANGUAGE")) {
    std::string_view rest = *list;
    while (!rest.empty()) {
      const auto end = std::min(rest.find(':'), rest.size());
      if (auto code = code_of(rest.substr(0, end)); !code.empty()) return code;
      // Steps over the ":" too, but not past the end, which remove_prefix does not allow. "fr:de"
      // first loses 3 characters, leaving "de", then 2, which ends the loop.
      rest.remove_prefix(std::min(rest.size(), end + 1));
    }
  }
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    // An empty variable counts as unset. The first one with a value ends the search even if
    // nothing offered matches: with just "de" and "en" offered, LC_ALL "C" gives "" although LANG
    // says "de_DE".
    if (const auto value = env(name); value && !value->empty()) return code_of(*value);
  }
  return "";
}

std::string SettingsStore::get_system_language() const {
  return system_language(
      [](const char* name) -> std::optional<std::string> {
        const char* value = std::getenv(name);
        // Copied into a string, because the buffer getenv points to may change with a later change
        // of the environment.
        return value != nullptr ? std::optional<std::string>(value) : std::nullopt;
      },
      get_available_languages());
}

Json SettingsStore::load_locale(const std::string& code) const {
  // The code becomes part of a file name, so one with a separator is refused to keep the lookup
  // inside the locales folder. The length 3 is needed for the NUL to be among the refused
  // characters; without it the text would end before the NUL.
  const bool plain =
      !code.empty() && code != "." && code != ".." && code.find_first_of(std::string("/\\\0", 3)) == std::string::npos;
  if (!plain) return Json::object();
  const auto file = base_ / "locales" / platform::path_from_utf8(code + ".json");
  std::error_code error;
  // A language without a file gives an empty object and no log line; a file that is there but
  // unreadable is logged.
  if (!std::filesystem::exists(file, error)) return Json::object();
  try {
    Json texts = read_json_file(file);
    if (texts.is_object()) return texts;
    throw std::runtime_error("the file does not hold an object");
  } catch (const std::exception& failure) {
    log::error("Failed to load locale " + code + ": " + failure.what());
    return Json::object();
  }
}

}  // namespace brindlo
