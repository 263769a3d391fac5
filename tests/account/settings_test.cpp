/*
 * Checks how settings are divided between a global file and one file per account, how locale files
 * are listed and loaded, and how the system language is chosen from environment variables. The
 * store learns the account through a callback, so setting email switches the account under the
 * same store. Signed in, a load lays the account's values over the global ones; signed out,
 * everything is read from and saved to the global file. The tests write files by hand to stand for
 * earlier state and read them back raw, so they also fix the file names and the exact contents.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <optional>

#include "account/settings.h"
#include "core/json.h"
#include "core/locked.h"
#include "tests/support/env.h"
#include "tests/support/temp_dir.h"

namespace brindlo {

namespace {

class SettingsTest : public ::testing::Test {
 protected:
  // The members, store included, are built before this body runs, so the store is constructed
  // while its folders do not exist yet. The home variable points into the temporary folder, which
  // keeps the default download folder out of the real home.
  SettingsTest() {
    std::filesystem::create_directories(base / "locales");
    std::filesystem::create_directories(data);
    testing::set_env(testing::kHomeVariable, platform::path_to_utf8(home));
  }

  Json file(const std::string& name) const { return read_json_file(data / name); }
  // The stream is a temporary and closes at the end of the statement, so the text is on disk
  // before the store reads it.
  void write(const std::string& name, const std::string& text) const { std::ofstream(data / name) << text; }

  // The order of these members matters: the paths are built from temp, and the store from the
  // paths, so each has to be declared after what it uses.
  testing::TempDir temp;
  std::filesystem::path base = temp.path() / "resources";
  std::filesystem::path data = temp.path() / "data";
  std::filesystem::path home = temp.path() / "home";
  Locked<std::string> email;  // the signed-in account's, "" when none
  // Reads the address when the store asks and not once at construction, so email.set() takes
  // effect without a new store.
  SettingsStore store{data, base, [this] { return email.get(); }};
};

TEST_F(SettingsTest, SetupCompleteComesOnlyFromTheGlobalFile) {
  email.set("ana@example.com");
  // Under the name an earlier version gave it: moved once, then read.
  write("brindlo_settings_ana_example.com.json", R"({"setup_complete": true, "theme": "dark"})");
  // The account's file says true and is not believed: without a global file the answer is false.
  // This first load also moves the file to its new name.
  EXPECT_EQ(store.load_app_settings()["setup_complete"], false);
  EXPECT_FALSE(std::filesystem::exists(data / "brindlo_settings_ana_example.com.json"));
  EXPECT_TRUE(std::filesystem::exists(data / "brindlo_settings_8e43ca37701228e74983efdbd0cff5c1.json"));
  EXPECT_FALSE(store.is_setup_complete());
  EXPECT_EQ(store.load_app_settings()["theme"], "dark");

  write("brindlo_settings.json", R"({"setup_complete": true, "theme": "light"})");
  EXPECT_EQ(store.load_app_settings()["setup_complete"], true);
  // Both files now have a theme: the account's "dark" wins over the global "light", while
  // setup_complete is still taken from the global file alone.
  EXPECT_EQ(store.load_app_settings()["theme"], "dark") << "a user value replaces a global one";
  EXPECT_TRUE(store.is_setup_complete());
}

// The automatic backup's state is the back end's: a page that saves what it
// loaded before a scheduled run wrote neither rolls it back nor removes it.
TEST_F(SettingsTest, TheBackEndsOwnSettingOutlivesThePagesSaves) {
  // The empty address is the signed-out case, where the same rule has to hold for the global file.
  for (const std::string account : {"ana@example.com", ""}) {
    email.set(account);
    // Loaded before the back end writes its state, so it stands for what a page still holds when
    // it saves later.
    const Json loaded = store.load_app_settings();
    store.set_backend_setting("backupSchedule", Json{{"every", "daily"}, {"lastOutcome", 1}});
    // The first save tries to overwrite the back end's value with an old one and the second leaves
    // the key out. Neither may change it, while baseName follows both saves.
    Json stale = loaded;
    stale["backupSchedule"] = Json{{"every", "off"}};
    stale["baseName"] = "Trip";
    store.save_app_settings(stale);
    store.save_app_settings(Json{{"baseName", "Trip2"}});
    EXPECT_EQ(store.backend_setting("backupSchedule"), (Json{{"every", "daily"}, {"lastOutcome", 1}})) << account;
    EXPECT_EQ(store.load_app_settings()["baseName"], "Trip2") << account;
  }
  EXPECT_TRUE(file("brindlo_settings_8e43ca37701228e74983efdbd0cff5c1.json").contains("backupSchedule"));
  EXPECT_TRUE(file("brindlo_settings.json").contains("backupSchedule")) << "signed out: in the global file";
}

TEST_F(SettingsTest, DefaultDownloadFolderIsCreatedAndOfferedButNotSaved) {
  const Json settings = store.load_app_settings();
  const auto folder = home / "Downloads" / "Brindlo Media";
  EXPECT_EQ(settings["downloadPath"], folder.string());
  EXPECT_TRUE(std::filesystem::is_directory(folder));
  // The folder is offered again by each load instead of being stored, so a load alone must not
  // create the settings file.
  EXPECT_FALSE(std::filesystem::exists(data / "brindlo_settings.json"));

  store.save_app_settings(Json{{"downloadPath", "/media/mine"}});
  EXPECT_EQ(store.load_app_settings()["downloadPath"], "/media/mine");
}

TEST_F(SettingsTest, SavingSplitsDeviceWideKeysFromTheAccountsOwn) {
  email.set("Ana+1@Example.com ");
  write("brindlo_settings_a594a1ea4a96c455c671040f650ebd88.json", R"({"old": 1})");
  // The two files are saved differently. The account's file is replaced, so {"old": 1} is gone
  // afterwards; in the global file, keys that the save does not mention stay.
  store.save_app_settings(Json{{"language", "de"}, {"downloadPath", "/x"}});
  EXPECT_EQ(file("brindlo_settings.json"), (Json{{"language", "de"}}));
  EXPECT_EQ(file("brindlo_settings_a594a1ea4a96c455c671040f650ebd88.json"), (Json{{"downloadPath", "/x"}}))
      << "the user file holds only what this save gave";
}

TEST_F(SettingsTest, AccountsWhoseEarlierFileNamesMetKeepFilesApart) {
  // "ana+1@..." and "ana_1@..." both had this name; it is neither's to take.
  write("brindlo_settings_ana_1_example.com.json", R"({"baseName": "whose?"})");
  // Both addresses turn into "ana_1_example.com" once '+' and '@' become '_', so the old file
  // could belong to either. Each account starts without it and gets a file of its own.
  for (const char* account : {"ana+1@example.com", "ana_1@example.com"}) {
    SCOPED_TRACE(account);
    email.set(account);
    EXPECT_FALSE(store.load_app_settings().contains("baseName"));
    store.save_app_settings(Json{{"baseName", account}});
    EXPECT_EQ(store.load_app_settings()["baseName"], account);
  }
  EXPECT_EQ(file("brindlo_settings_a594a1ea4a96c455c671040f650ebd88.json"), (Json{{"baseName", "ana+1@example.com"}}));
  EXPECT_EQ(file("brindlo_settings_5fdfab9ba5f54d3226ac792bbbb56851.json"), (Json{{"baseName", "ana_1@example.com"}}));
  // The disputed file is neither moved, changed nor deleted.
  EXPECT_EQ(file("brindlo_settings_ana_1_example.com.json"), (Json{{"baseName", "whose?"}}));
}

TEST_F(SettingsTest, SignedOutEverythingGoesToTheGlobalFile) {
  write("brindlo_settings.json", R"({"language": "fr", "kept": true})");
  store.save_app_settings(Json{{"language", "de"}, {"downloadPath", "/x"}});
  // "de" replaces "fr", the key the save did not mention stays, and downloadPath joins them
  // because no account is there to own it.
  EXPECT_EQ(file("brindlo_settings.json"), (Json{{"language", "de"}, {"kept", true}, {"downloadPath", "/x"}}));
}

TEST_F(SettingsTest, EmptyOrBrokenFilesCountAsEmptyAndAreReplacedOnSave) {
  // The last text is valid JSON but a list, and settings have to be an object, so it counts as
  // broken too.
  for (const char* text : {"", "{broken", "[1, 2]"}) {
    write("brindlo_settings.json", text);
    const Json settings = store.load_app_settings();
    EXPECT_EQ(settings["setup_complete"], false) << text;
    EXPECT_FALSE(settings.contains("language")) << text;
    store.save_app_settings(Json{{"setup_complete", true}});
    // Exactly the saved key: nothing of the broken text is carried over, and the defaults that the
    // load filled in are not written.
    EXPECT_EQ(file("brindlo_settings.json"), (Json{{"setup_complete", true}})) << text;
  }
}

TEST_F(SettingsTest, SafeEmailKeepsUnicodeLettersAndDigits) {
  EXPECT_EQ(safe_email("ana.b-c_d@exämple.com"), "ana.b-c_d_exämple.com");
  // Each character outside the kept set becomes one '_': the two slashes, the backslash and the
  // blank. The dots stay, but with no separator left around them they no longer climb a folder.
  EXPECT_EQ(safe_email("a/../b\\c d"), "a_.._b_c_d");
  EXPECT_EQ(safe_email("日本@例え.jp"), "日本_例え.jp");
  // The byte 0xFF cannot occur in UTF-8 and becomes a single '_'; the text behind it is kept.
  EXPECT_EQ(safe_email(std::string("x\xff") + "y"), "x_y");
}

TEST_F(SettingsTest, LanguagesAreTheLocaleFilesSorted) {
  // The last name is a trap: std::filesystem takes ".json" as a name without an extension, and it
  // must not turn into a language with an empty code.
  for (const char* name : {"fr.json", "de.json", "en.json", "notes.txt", ".json"})
    std::ofstream(base / "locales" / name) << "{}";
  EXPECT_EQ(store.get_available_languages(), (std::vector<std::string>{"de", "en", "fr"}));
  // A missing folder gives an empty list, not an exception.
  std::filesystem::remove_all(base / "locales");
  EXPECT_TRUE(store.get_available_languages().empty());
}

TEST_F(SettingsTest, LocalesLoadForPlainCodesOnly) {
  std::ofstream(base / "locales" / "de.json") << R"({"hello": "Hallo", "snow": "Schnee \u2744"})";
  std::ofstream(base / "locales" / "xx.json") << "{broken";
  // A real file one level above the locales, so "../config" would find something if the code were
  // simply joined to the path.
  std::ofstream(base / "config.json") << R"({"WORKER_URL": "secret"})";
  EXPECT_EQ(store.load_locale("de"), (Json{{"hello", "Hallo"}, {"snow", "Schnee \u2744"}}));
  // Refused codes, a missing file and a broken one all give the same empty object, so a caller
  // cannot tell them apart.
  for (const char* code : {"../config", "..", ".", "", "de/../de", "missing", "xx", "de\\x"}) {
    EXPECT_EQ(store.load_locale(code), Json::object()) << code;
  }
}

}  // namespace
}  // namespace brindlo

namespace brindlo {
namespace {

// The system language, from the variables in the C library's order, and
// only when the program carries it.
TEST(SystemLanguage, ComesFromTheFirstVariableThatNamesAnOfferedLanguage) {
  const std::vector<std::string> offered = {"de", "en", "es", "fr", "it", "ja", "zh"};
  struct Case {
    std::map<std::string, std::string> env;
    std::string language;
  };
  // LC_ALL goes before LC_MESSAGES, and that before LANG; only the part before '_', '.' or '@'
  // counts, so "fr_FR@euro" is "fr". LANGUAGE is a list tried first: "pt_BR:it:en" gives "it", and
  // with nothing offered in it LANG decides. LC_ALL is final: "pt_BR.UTF-8" gives no language
  // although LANG names German.
  const std::vector<Case> cases = {
      {{{"LANG", "de_DE.UTF-8"}}, "de"},
      {{{"LANG", "ja_JP.UTF-8"}, {"LC_MESSAGES", "zh_CN.UTF-8"}}, "zh"},
      {{{"LANG", "ja_JP.UTF-8"}, {"LC_MESSAGES", "zh_CN.UTF-8"}, {"LC_ALL", "fr_FR@euro"}}, "fr"},
      {{{"LANGUAGE", "pt_BR:it:en"}, {"LANG", "de_DE.UTF-8"}}, "it"},
      {{{"LANGUAGE", "pt_BR:nl"}, {"LANG", "es_ES.UTF-8"}}, "es"},
      {{{"LC_ALL", "pt_BR.UTF-8"}, {"LANG", "de_DE.UTF-8"}}, ""},
      {{{"LANG", "C.UTF-8"}}, ""},
      {{{"LANG", ""}, {"LC_ALL", ""}}, ""},
      {{}, ""},
  };
  for (const auto& c : cases) {
    // Stands in for the environment, so the machine's own variables play no part. A variable that
    // is not set gives nothing, which differs from one set to an empty text.
    const auto env = [&c](const char* name) -> std::optional<std::string> {
      const auto it = c.env.find(name);
      return it == c.env.end() ? std::nullopt : std::optional<std::string>(it->second);
    };
    EXPECT_EQ(system_language(env, offered), c.language) << ::testing::PrintToString(c.env);
  }
  // Every variable names German here, but only English is offered, so there is no answer rather
  // than a substitute.
  EXPECT_EQ(system_language([](const char*) { return std::optional<std::string>("de_DE"); }, {"en"}), "");
}

}  // namespace
}  // namespace brindlo
