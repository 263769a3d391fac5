// Which requested items an archive holds, by its entries, when the cloud
// names them otherwise than its listing.
#include "library/entry_matcher.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace brindlo {
namespace {

MediaItem item(std::string id, std::string filename, long long size) {
  MediaItem m;
  m.id = std::move(id);
  m.filename = std::move(filename);
  m.file_size = size;
  return m;
}

TEST(EntryMatcher, MatchesByNameSizeIdAndALoneSizeButNeverGuessesBetweenTwo) {
  const std::vector<MediaItem> asked{
      item("a", "GX010001.MP4", 1000), item("b", "GX010002.MP4", 2000), item("c", "G0000001.JPG", 0),
      item("d", "G0000002.JPG", 3000), item("e", "GX010001.MP4", 4000),  // a second camera's file of one name
  };
  struct Case {
    const char* what;
    std::vector<ArchiveEntry> entries;
    std::vector<std::size_t> held;
  };
  const std::vector<Case> cases = {
      {"names and sizes as listed",
       {{"GX010001.MP4", 1000},
        {"GX010002.MP4", 2000},
        {"G0000001.JPG", 77},
        {"G0000002.JPG", 3000},
        {"GX010001.MP4", 4000}},
       {0, 1, 2, 3, 4}},
      {"one left out", {{"GX010001.MP4", 1000}, {"G0000001.JPG", 77}, {"G0000002.JPG", 3000}}, {0, 2, 3}},
      {"in a folder", {{"100GOPRO/GX010002.MP4", 2000}, {"100GOPRO/G0000001.JPG", 5}}, {1, 2}},
      {"a suffix for the second of one name", {{"GX010001.MP4", 1000}, {"GX010001(1).MP4", 4000}}, {0, 4}},
      {"a suffix on a file the listing gives no size", {{"G0000001 (1).JPG", 12}}, {2}},
      {"named by the media id", {{"b.MP4", 2001}, {"c", 9}}, {1, 2}},
      {"a size that fits one item alone", {{"renamed.bin", 3000}}, {3}},
      {"a size that fits none", {{"renamed.bin", 3001}}, {}},
      {"an unknown entry takes nothing", {{"other.MP4", 1}, {"GX010002.MP4", 2000}}, {1}},
      {"no entries", {}, {}},
  };
  const EntryMatcher matcher(asked);
  for (const auto& c : cases) EXPECT_EQ(matcher.match(c.entries), c.held) << c.what;

  // Two items of one name and size, one entry: either could be it, so
  // neither counts as held and both are asked for again.
  const std::vector<MediaItem> twins{item("x", "GOPR0001.JPG", 500), item("y", "GOPR0001.JPG", 500)};
  EXPECT_TRUE(EntryMatcher(twins).match({{"GOPR0001.JPG", 500}}).empty());
  EXPECT_EQ(EntryMatcher(twins).match({{"GOPR0001.JPG", 500}, {"GOPR0001(1).JPG", 500}}),
            (std::vector<std::size_t>{0, 1}));
  // One entry and one item without a size: the archive of that item alone.
  EXPECT_EQ(EntryMatcher({item("z", "G0000009.JPG", 0)}).match({{"renamed.jpg", 10}}), std::vector<std::size_t>{0});
}

}  // namespace
}  // namespace brindlo
