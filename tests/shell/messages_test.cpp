// The message catalogue: each message fills its English text and carries its
// key and values, and every key has a text in every language of the page.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>

#include "core/json.h"
#include "core/messages.h"

namespace brindlo {
namespace {

std::filesystem::path locale_folder() {
  const char* data = std::getenv("BRINDLO_TEST_DATA");
  return std::filesystem::path(data != nullptr ? data : "tests/shell") / ".." / ".." / "resources" / "locales";
}

std::set<std::string> names_in(const std::string& text) {
  const auto names = param_names(text);
  return {names.begin(), names.end()};
}

TEST(MessageCatalogue, AMessageFillsItsTextAndCarriesItsKeyAndValues) {
  const Message found = msg::kFound(120, 5);
  EXPECT_EQ(found.text, "Found 120 new files. Will download 5 zips.");
  EXPECT_EQ(found.key, "service.found");
  EXPECT_EQ(found.params, Json({{"files", 120}, {"count", 5}}));
  EXPECT_EQ(found.for_page(), Json({{"key", "service.found"}, {"params", {{"files", 120}, {"count", 5}}}}));

  // A value holding braces is put in once and never read as a place.
  const Message error = msg::kSystemError("bad {error} here");
  EXPECT_EQ(error.text, "A system error occurred: bad {error} here");
  EXPECT_EQ(error.params, Json({{"error", "bad {error} here"}}));

  EXPECT_EQ(msg::kNoSpace(2, "12.50", "3.25").text,
            "Not enough disk space for zip 2: about 12.50 MB needed, 3.25 MB free.");
  EXPECT_EQ(msg::kNoMedia().text, "No new media found.");
  EXPECT_TRUE(msg::kNoMedia().params.empty());

  // A text from elsewhere has no key: the page shows it as it came.
  EXPECT_TRUE(Message::plain("Invalid e-mail or password").for_page().is_null());
}

TEST(MessageCatalogue, EveryKeyHasATextWithTheSameValuesInEveryLanguage) {
  std::set<std::string> languages;
  for (const auto& entry : std::filesystem::directory_iterator(locale_folder())) {
    if (entry.path().extension() == ".json") languages.insert(entry.path().string());
  }
  ASSERT_EQ(languages.size(), 7U) << locale_folder();
  for (const std::string& file : languages) {
    const Json texts = read_json_file(file);
    for (const auto& message : msg::kCatalogue) {
      const std::string key(message.key);
      const auto text = texts.find(key);
      ASSERT_TRUE(text != texts.end() && text->is_string() && !text->get<std::string>().empty())
          << file << " has no text for " << key;
      // A translation may leave a value out, never name one the message lacks.
      for (const std::string& name : names_in(text->get<std::string>())) {
        EXPECT_TRUE(names_in(std::string(message.english)).contains(name))
            << file << ": " << key << " names {" << name << "}";
      }
    }
  }
}

TEST(MessageCatalogue, OneKeyMeansOneTextSaveForTheLogPointer) {
  std::set<std::string> keys;
  for (const auto& message : msg::kCatalogue) {
    if (!keys.insert(std::string(message.key)).second) {
      EXPECT_EQ(message.key, "service.critical");
    }
  }
}

}  // namespace
}  // namespace brindlo
