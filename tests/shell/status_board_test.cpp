#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "shell/status_board.h"

namespace brindlo {
namespace {

std::vector<std::string> keys_of(const Json& object) {
  std::vector<std::string> keys;
  for (const auto& item : object.items()) keys.push_back(item.key());
  return keys;
}

TEST(StatusBoard, StartsWithTheThreeKeysInOrder) {
  const StatusBoard board;
  EXPECT_EQ(board.snapshot().dump(), R"({"FOUND_STATUS":"...","ZIP_NAME_STATUS":"...","ATTEMPT_STATUS":"..."})");
}

TEST(StatusBoard, ResetKeepsEveryKeyAndIdlesIt) {
  StatusBoard board;
  board.set("ATTEMPT_STATUS", "attempt 2");
  board.set("LATER_KEY", "busy");
  board.set("FOUND_STATUS", "40 found");
  board.reset();
  const Json snapshot = board.snapshot();
  EXPECT_EQ(keys_of(snapshot),
            (std::vector<std::string>{"FOUND_STATUS", "ZIP_NAME_STATUS", "ATTEMPT_STATUS", "LATER_KEY"}));
  for (const auto& item : snapshot.items()) EXPECT_EQ(item.value(), "...") << item.key();

  board.set("LATER_KEY", "again");
  EXPECT_EQ(board.snapshot()["LATER_KEY"], "again");
}

TEST(StatusBoard, SnapshotIsACopy) {
  StatusBoard board;
  Json snapshot = board.snapshot();
  snapshot["FOUND_STATUS"] = "changed outside";
  board.set("ZIP_NAME_STATUS", "z");
  EXPECT_EQ(snapshot["ZIP_NAME_STATUS"], "...");
  EXPECT_EQ(board.snapshot()["FOUND_STATUS"], "...");
}

}  // namespace
}  // namespace brindlo
