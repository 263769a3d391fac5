#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>

#include "tests/library/api_fixture.h"

namespace brindlo::testing {
namespace {

class FolderContentsTest : public ApiRunTest {
 protected:
  // The capture day of each listed item, as the folder's media list has it.
  std::map<std::string, std::string> days() const {
    std::map<std::string, std::string> by_id;
    const Json cache = read_json_file(folder / "gopro_media_cache.json");
    for (const auto& item : cache.at("media")) {
      by_id[item.at("id").get<std::string>()] = item.at("captured_at").get<std::string>().substr(0, 10);
    }
    return by_id;
  }
};

// Two runs under two base names, an archive that cannot be opened and one the
// record does not know: each archive is told with what it holds, dated by the
// media list, at its size on disk; nothing in the folder is written.
TEST_F(FolderContentsTest, EachArchiveWithItsDatesItemsAndSizeAndHowMuchOfTheLibraryIsHere) {
  run(request(folder, "Trip", 10, 2));
  run(request(folder, "", 8, 1));
  write_text(folder / "7_of_9_Brindlo.zip", "not a zip");
  // A copy the record does not know is read from itself.
  std::filesystem::copy_file(folder / "Trip_2_of_2_Brindlo.zip", folder / "Trip_3_of_2_Brindlo.zip");
  const auto record = read_text(folder / "brindlo_archives.json");
  const auto before = std::filesystem::last_write_time(folder / "brindlo_archives.json");

  const Json answer = api().folder_contents(folder.string());
  EXPECT_EQ(read_text(folder / "brindlo_archives.json"), record);
  EXPECT_EQ(std::filesystem::last_write_time(folder / "brindlo_archives.json"), before);

  const auto& archives = answer.at("archives");
  std::vector<std::string> names;
  for (const auto& a : archives) names.push_back(a.at("name").get<std::string>());
  EXPECT_EQ(names, (std::vector<std::string>{"1_of_1_Brindlo.zip", "7_of_9_Brindlo.zip", "Trip_1_of_2_Brindlo.zip",
                                             "Trip_2_of_2_Brindlo.zip", "Trip_3_of_2_Brindlo.zip"}))
      << "by base name, then number";

  const auto held = ArchiveRecord::load(folder);
  const auto day = days();
  long long total_bytes = 0;
  for (const auto& a : archives) {
    const std::string name = a.at("name");
    SCOPED_TRACE(name);
    const auto bytes = std::filesystem::file_size(folder / name);
    total_bytes += static_cast<long long>(bytes);
    EXPECT_EQ(a.at("bytes"), bytes);
    if (name == "7_of_9_Brindlo.zip") {
      EXPECT_EQ(a.at("damaged"), true);
      EXPECT_EQ(a.at("items"), 0);
      EXPECT_TRUE(a.at("earliest").is_null());
      continue;
    }
    const auto* entry = held.find(name == "Trip_3_of_2_Brindlo.zip" ? "Trip_2_of_2_Brindlo.zip" : name);
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(a.at("damaged"), false);
    EXPECT_EQ(a.at("items"), entry->ids.size());
    std::string earliest = "9999";
    std::string latest;
    for (const auto& id : entry->ids) {
      ASSERT_TRUE(day.contains(id)) << id << " of " << day.size();
      earliest = std::min(earliest, day.at(id));
      latest = std::max(latest, day.at(id));
    }
    EXPECT_EQ(a.at("earliest"), earliest);
    EXPECT_EQ(a.at("latest"), latest);
  }
  EXPECT_EQ(answer.at("archive_bytes"), total_bytes);
  EXPECT_EQ(answer.at("listed"), true);
  EXPECT_EQ(answer.at("library_items"), 40);
  EXPECT_EQ(answer.at("in_folder"), 28);
}

// Without a media list the archives still show, undated; a folder that is
// not there holds nothing.
TEST_F(FolderContentsTest, WithoutAMediaListTheArchivesShowUndatedAndAMissingFolderHoldsNothing) {
  run(request(folder, "", 5, 1));
  std::filesystem::remove(folder / "gopro_media_cache.json");
  const Json answer = api().folder_contents(folder.string());
  ASSERT_EQ(answer.at("archives").size(), 1u);
  EXPECT_EQ(answer.at("archives")[0].at("items"), 5);
  EXPECT_TRUE(answer.at("archives")[0].at("latest").is_null());
  EXPECT_EQ(answer.at("listed"), false);
  EXPECT_FALSE(answer.contains("in_folder"));

  const Json none = api().folder_contents((temp / "unplugged").string());
  EXPECT_TRUE(none.at("archives").empty());
  EXPECT_EQ(none.at("listed"), false);
  EXPECT_FALSE(std::filesystem::exists(temp / "unplugged"));
}

}  // namespace
}  // namespace brindlo::testing
