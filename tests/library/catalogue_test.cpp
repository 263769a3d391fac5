/*
 * Checks the steps that turn a media listing into the items a run will fetch. A filter from the
 * page becomes an optional day range, a capture timestamp becomes the day written in it, and
 * select_media combines both with the ids already held and a limit. The last tests cover reading
 * one item from JSON text and reading a whole list back from the cache file, which must agree. The
 * cases are tables of input and expected result, with days compared as text so that a failure
 * prints readable dates.
 */
#include "library/catalogue.h"
#include "library/media_cache.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <optional>
#include <stdexcept>
#include <string>
#include <unordered_set>
#include <vector>

#include "tests/support/temp_dir.h"

namespace brindlo {
namespace {

using namespace std::chrono;

// The qualified std::chrono::day is needed because this function hides the library type of the
// same name. Nothing here checks the date, so pass real calendar days.
constexpr Day day(int y, unsigned m, unsigned d) { return Day(year(y) / month(m) / std::chrono::day(d)); }

std::string text(Day value) {
  const year_month_day date(value);
  char out[16];
  std::snprintf(out, sizeof out, "%04d-%02u-%02u", static_cast<int>(date.year()), static_cast<unsigned>(date.month()),
                static_cast<unsigned>(date.day()));
  return out;
}

// An empty range gets its own words, so one string comparison covers both a wrong range and a
// range where none was expected.
std::string text(const std::optional<DateRange>& range) {
  return range ? text(range->start) + " to " + text(range->end) : "no filter";
}

// Today is passed in rather than read from a clock, which keeps the results fixed. Weeks start on
// Monday: 2024-06-12 is a Wednesday and goes back two days to the 10th, while Sunday the 16th goes
// back six days to the same Monday.
TEST(CatalogueDateFilter, NamedRangesRunFromTheirFirstDayToToday) {
  struct Case {
    Day today;
    const char* type;
    const char* range;
  };
  const Case cases[] = {
      {day(2024, 6, 12), "today", "2024-06-12 to 2024-06-12"},
      {day(2024, 6, 12), "week", "2024-06-10 to 2024-06-12"},
      {day(2024, 6, 12), "month", "2024-06-01 to 2024-06-12"},
      {day(2024, 6, 12), "year", "2024-01-01 to 2024-06-12"},
      // A Monday is the first day of its own week.
      {day(2024, 6, 10), "week", "2024-06-10 to 2024-06-10"},
      {day(2024, 6, 16), "week", "2024-06-10 to 2024-06-16"},
      // Weeks reach back over the end of February in a leap year, and over a new year.
      {day(2024, 3, 3), "week", "2024-02-26 to 2024-03-03"},
      {day(2025, 1, 1), "week", "2024-12-30 to 2025-01-01"},
      {day(2024, 1, 1), "week", "2024-01-01 to 2024-01-01"},
      {day(2024, 1, 1), "month", "2024-01-01 to 2024-01-01"},
      {day(2024, 1, 1), "year", "2024-01-01 to 2024-01-01"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(text(parse_date_filter(Json{{"type", c.type}}, c.today)), c.range) << c.type << " on " << text(c.today);
  }
}

TEST(CatalogueDateFilter, CustomRangesIncludeBothEndsAndAnythingElseIsNoFilter) {
  const Day today = day(2024, 6, 12);
  // A filter that can't be used yields no range instead of throwing, even when it is no object at
  // all or its members have the wrong type. One bad end spoils the whole range: with 2024-13-01 as
  // its end, the valid start is not kept as a single day.
  const std::pair<Json, const char*> cases[] = {
      {Json{{"type", "custom"}, {"range", "2024-05-01"}}, "2024-05-01 to 2024-05-01"},
      {Json{{"type", "custom"}, {"range", "2024-05-01 to 2024-05-31"}}, "2024-05-01 to 2024-05-31"},
      {Json{{"type", "custom"}, {"range", "2024-02-29"}}, "2024-02-29 to 2024-02-29"},
      // Not a real day, not strict YYYY-MM-DD, or not one range.
      {Json{{"type", "custom"}, {"range", "2024-02-30"}}, "no filter"},
      {Json{{"type", "custom"}, {"range", "2023-02-29"}}, "no filter"},
      {Json{{"type", "custom"}, {"range", "2024-5-01"}}, "no filter"},
      {Json{{"type", "custom"}, {"range", " 2024-05-01"}}, "no filter"},
      {Json{{"type", "custom"}, {"range", "2024-05-01 to"}}, "no filter"},
      {Json{{"type", "custom"}, {"range", "2024-05-01 to 2024-13-01"}}, "no filter"},
      {Json{{"type", "custom"}, {"range", "2024-05-01to2024-05-02"}}, "no filter"},
      {Json{{"type", "custom"}, {"range", "2024-05-01 to 2024-05-02 to 2024-05-03"}}, "no filter"},
      {Json{{"type", "custom"}, {"range", ""}}, "no filter"},
      {Json{{"type", "custom"}, {"range", 20240501}}, "no filter"},
      {Json{{"type", "custom"}}, "no filter"},
      {Json{{"type", "all"}}, "no filter"},
      {Json{{"type", 5}}, "no filter"},
      {Json{{"range", "2024-05-01"}}, "no filter"},
      {Json("today"), "no filter"},
      {Json(), "no filter"},
  };
  for (const auto& [filter, range] : cases) EXPECT_EQ(text(parse_date_filter(filter, today)), range) << filter.dump();
}

// For example, 00:30 on May 1 at +02:00 is 22:30 on April 30 in UTC, and 23:30 at -0530 is 05:00
// on May 2. Both must still give May 1, so the offset is checked for form but never applied.
TEST(CatalogueCaptureDay, TheDateIsTheOneWrittenInTheTimestampsOwnOffset) {
  const std::pair<const char*, Day> cases[] = {
      {"2024-05-01T10:20:30Z", day(2024, 5, 1)},
      {"2024-05-01t10:20:30z", day(2024, 5, 1)},
      {"2024-05-01 10:20:30Z", day(2024, 5, 1)},
      // In UTC these fall on the day before or after; the written date counts.
      {"2024-05-01T00:30:00+02:00", day(2024, 5, 1)},
      {"2024-05-01T23:30:00-0530", day(2024, 5, 1)},
      {"2024-12-31T23:59:59.999-12:00", day(2024, 12, 31)},
      {"2024-01-01T00:00:00+14", day(2024, 1, 1)},
      {"2024-05-01T10:20", day(2024, 5, 1)},
      {"2024-05-01T10:20:30,5", day(2024, 5, 1)},
      {"2024-02-29", day(2024, 2, 29)},
  };
  for (const auto& [timestamp, expected] : cases) {
    // Caught per case, so one timestamp that throws is reported by name and the rest of the table
    // still runs.
    try {
      EXPECT_EQ(text(capture_day(timestamp)), text(expected)) << timestamp;
    } catch (const std::exception& error) {
      ADD_FAILURE() << timestamp << " threw " << error.what();
    }
  }
}

// The date alone is not enough: a good date followed by a malformed time or offset is rejected
// too. Hours end at 23 and minutes at 59, in the offset as well, and a zone needs a time before
// it.
TEST(CatalogueCaptureDay, TextThatIsNoTimestampThrows) {
  const char* cases[] = {
      "",
      "yesterday",
      "2024-05-0",
      "2024/05/01T10:20:30Z",
      "2024-02-30T10:20:30Z",
      "2024-05-01X10:20:30Z",
      "2024-05-01T",
      "2024-05-01T10",
      "2024-05-01T24:00:00Z",
      "2024-05-01T10:60:00Z",
      "2024-05-01T10:20:30.Z",
      "2024-05-01T10:20:30ZZ",
      "2024-05-01T10:20:30 Z",
      "2024-05-01T10:20:30+2",
      "2024-05-01T10:20:30+02:",
      "2024-05-01T10:20:30+02:3",
      "2024-05-01T10:20:30+02:60",
      "2024-05-01T10:20:30+24:00",
      "2024-05-01T10:20:30+0530x",
      "2024-05-01Z",
  };
  for (const char* timestamp : cases) EXPECT_THROW(capture_day(timestamp), std::invalid_argument) << timestamp;
}

// An item as the listing gives it, read the way a run reads it.
MediaItem item(const std::string& id, const Json& captured_at) {
  Json entry{{"id", id}};
  // A discarded value means the member is left out altogether, which differs from nullptr, written
  // as an explicit null.
  if (!captured_at.is_discarded()) entry["captured_at"] = captured_at;
  return read_media_item(entry.dump());
}

// Keeps the order, so comparing the ids checks the sequence of the selection as well as its
// content.
std::vector<std::string> ids_of(const std::vector<MediaItem>& media) {
  std::vector<std::string> out;
  for (const auto& entry : media) out.push_back(entry.id);
  return out;
}

TEST(CatalogueSelectMedia, TheWalkKeepsTheRangeAndStopsAtTheFirstOlderItem) {
  const Json none(Json::value_t::discarded);
  // Newest first, as the cloud lists.
  const std::vector<MediaItem> media{
      item("after-end", "2024-06-13T00:00:00Z"),
      item("late-local", "2024-06-12T23:30:00-05:00"),
      item("no-time", none),
      item("null-time", nullptr),
      item("empty-time", ""),
      item("first-day", "2024-06-10T00:00:00Z"),
      item("older", "2024-06-09T23:59:59+00:00"),
      item("past-the-stop", "2024-06-11T12:00:00Z"),
  };
  struct Case {
    DateRange range;
    std::vector<std::string> expected;
  };
  // In the first case "older" ends the walk, so "past-the-stop" is missed although June 11 lies in
  // the range; it is out of order on purpose to show this. Items without a time are skipped and
  // don't end the walk. July stops at the very first item, which is already older, while 2020
  // passes over every item as too new.
  const Case cases[] = {
      {{day(2024, 6, 10), day(2024, 6, 12)}, {"late-local", "first-day"}},
      {{day(2024, 6, 12), day(2024, 6, 12)}, {"late-local"}},
      {{day(2024, 1, 1), day(2024, 12, 31)}, {"after-end", "late-local", "first-day", "older", "past-the-stop"}},
      {{day(2024, 7, 1), day(2024, 7, 31)}, {}},
      {{day(2020, 1, 1), day(2020, 1, 31)}, {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ids_of(select_media(media, c.range, {}, LLONG_MAX)), c.expected)
        << text(c.range.start) << " to " << text(c.range.end);
  }
  // Within a range too: the items held already are passed over, and the
  // number taken is bounded.
  const DateRange year_2024{day(2024, 1, 1), day(2024, 12, 31)};
  // Held items don't use up the limit: "after-end" and "first-day" are passed over, and the two
  // taken are "late-local" and "older".
  EXPECT_EQ(ids_of(select_media(media, year_2024, {"after-end", "first-day"}, 2)),
            (std::vector<std::string>{"late-local", "older"}));

  // June has no 31st. A missing time is merely skipped, but a malformed one fails the whole call,
  // even though "fine" was already a match.
  const std::vector<MediaItem> broken{item("fine", "2024-06-11T00:00:00Z"), item("broken", "2024-06-31T00:00:00Z")};
  EXPECT_THROW(select_media(broken, DateRange{day(2024, 6, 1), day(2024, 6, 30)}, {}, LLONG_MAX),
               std::invalid_argument);
}

TEST(CatalogueSelectMedia, WithoutARangeItTakesTheItemsNotHeldInListOrder) {
  std::vector<MediaItem> media;
  for (int i = 0; i < 10; ++i) media.push_back(item(std::to_string(i), "2024-06-01T00:00:00Z"));
  struct Case {
    std::unordered_set<std::string> held;
    long long take;
    std::vector<std::string> expected;
  };
  // The limit counts items taken, not positions in the list. With 0, 1, 4 and 5 held, a take of 3
  // gives 2, 3 and then 6.
  const Case cases[] = {
      {{}, 3, {"0", "1", "2"}},
      {{"0", "1", "2", "3"}, 2, {"4", "5"}},
      // A gap left in the middle (an archive removed) comes first.
      {{"0", "1", "4", "5"}, 3, {"2", "3", "6"}},
      {{"0", "1", "2", "3", "4", "5", "6", "7"}, 5, {"8", "9"}},
      {{}, 0, {}},
      // A take as large as a whole number gets is everything that is left.
      {{"0", "1", "2", "3", "4", "5", "6"}, LLONG_MAX, {"7", "8", "9"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ids_of(select_media(media, std::nullopt, c.held, c.take)), c.expected) << c.take;
  }
}

// The first run reads the listing, later runs the cache it wrote: both
// readings of an item must agree.
TEST(CatalogueMediaCache, ItemsReadBackFromTheCacheAsFromTheListing) {
  // The rows mix types on purpose: a numeric id, sizes as text, fraction and null, a capture time
  // that is a number, and escaped characters. 9007199254740993 is 2^53 + 1, which a double can't
  // hold, so a detour through floating point would show.
  const Json items = Json::parse(R"([
    {"id": "A1", "file_size": 1234, "captured_at": "2024-05-01T10:00:00Z", "filename": "G0000001.JPG"},
    {"id": "A2", "file_size": "2048"},
    {"id": "A3", "file_size": null, "captured_at": null},
    {"id": "A4", "captured_at": ""},
    {"id": 42, "file_size": 12.9},
    {"id": "\u00dcn\u00efc\u00f6de \ud83d\ude00", "file_size": "12a", "captured_at": "2024-05-01T10:00:00+02:00"},
    {"id": "B1", "file_size": -3, "captured_at": 5},
    {"id": "big", "file_size": 9007199254740993, "extra": {"nested": [1, 2]}}
  ])");
  testing::TempDir temp;
  const auto file = temp / "gopro_media_cache.json";
  // The total differs from the eight items stored, which shows that it is read from the file and
  // not counted.
  write_json_file(file, Json{{"total_items", 250}, {"media", items}});
  const MediaList list = load_media_cache(file);
  EXPECT_EQ(list.total, 250);
  // Must be an ASSERT, since the loop below indexes the loaded list by the source's length.
  ASSERT_EQ(list.items.size(), items.size());
  for (size_t i = 0; i < items.size(); ++i) {
    const MediaItem expected = read_media_item(items[i].dump());
    EXPECT_EQ(list.items[i].id, expected.id) << items[i].dump();
    EXPECT_EQ(list.items[i].file_size, expected.file_size) << items[i].dump();
    EXPECT_EQ(list.items[i].captured_at, expected.captured_at) << items[i].dump();
  }
}

TEST(CatalogueMediaCache, AnItemWithoutAnIdIsAnError) {
  // Absent, null and empty ids are all refused, by the single-item reader and by the cache loader,
  // where one such item fails the whole load.
  for (const char* item : {R"({"file_size": 1})", R"({"id": null})", R"({"id": ""})"}) {
    testing::TempDir temp;
    const auto file = temp / "gopro_media_cache.json";
    write_json_file(file, Json{{"total_items", 1}, {"media", Json::array({Json::parse(item)})}});
    EXPECT_THROW(load_media_cache(file), std::runtime_error) << item;
    EXPECT_THROW(read_media_item(item), std::runtime_error) << item;
  }
}

TEST(CatalogueMediaFileSize, WholeNumbersAndNumericTextCountAndTheRestIsZero) {
  // Fractions are cut, not rounded, so 12.9 gives 12, and "12a" counts as no number rather than as
  // 12. The last two rows sit on either side of the limit: LLONG_MAX is kept, and one more gives
  // 0.
  const std::pair<const char*, long long> cases[] = {
      {R"("file_size": 1234)", 1234},
      {R"("file_size": "1234")", 1234},
      {R"("file_size": 12.9)", 12},
      {R"("file_size": null)", 0},
      {R"("file_size": "12a")", 0},
      {R"("file_size": "")", 0},
      {R"("file_size": true)", 0},
      {R"("name": "x")", 0},
      // Past the signed range: no size rather than a wrapped or undefined one.
      {R"("file_size": 1e300)", 0},
      {R"("file_size": -1e19)", 0},
      {R"("file_size": 9223372036854775808)", 0},
      {R"("file_size": 9223372036854775807)", LLONG_MAX},
  };
  for (const auto& [member, size] : cases) {
    // The member is spliced in as raw text so that the parser sees each number exactly as written
    // in the table.
    const std::string item = std::string(R"({"id": "x", )") + member + "}";
    EXPECT_EQ(read_media_item(item).file_size, size) << item;
  }
}

}  // namespace
}  // namespace brindlo
