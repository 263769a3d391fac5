/*
 * Checks a StatusBoard through its public calls alone: values go in with set(), are idled by
 * reset(), and are read back with snapshot() or snapshot_with_messages(). Where whole JSON dumps
 * or key lists are compared, the order of the keys counts as much as their values. Each test
 * builds its own board, so none relies on another having run.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/messages.h"
#include "shell/status_board.h"

namespace brindlo {
namespace {

// Keeps the order in which the object yields its keys, so a key that moved fails the comparison
// too.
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
  // Set out of order on purpose: a known key must keep its place, and the new LATER_KEY goes last.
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

// The page gets each text's key beside it; a plain value or a reset leaves
// none behind for an older text.
TEST(StatusBoard, AMessageKeepsItsTextAndGivesThePageItsKey) {
  StatusBoard board;
  board.set("FOUND_STATUS", msg::kFound(12, 2));
  board.set("ATTEMPT_STATUS", msg::kZipDone(1, 2));
  board.set("ZIP_NAME_STATUS", "T_1_of_2_Brindlo.zip");
  EXPECT_EQ(board.snapshot()["FOUND_STATUS"], "Found 12 new files. Will download 2 zips.");
  const Json both = board.snapshot_with_messages();
  EXPECT_EQ(both["status"], board.snapshot());
  // ZIP_NAME_STATUS was set from a plain string, so it has no entry here.
  EXPECT_EQ(both["messages"].dump(), R"({"FOUND_STATUS":{"key":"service.found","params":{"files":12,"count":2}},)"
                                     R"("ATTEMPT_STATUS":{"key":"service.zipDone","params":{"number":1,"count":2}}})");

  board.set("ATTEMPT_STATUS", Message::plain("a text of no catalogue"));
  board.set("FOUND_STATUS", "typed by the page");
  EXPECT_EQ(board.snapshot_with_messages()["messages"], Json::object());
  // Puts a message back first, so the empty object below must come from reset().
  board.set("FOUND_STATUS", msg::kNoMedia());
  board.reset();
  EXPECT_EQ(board.snapshot_with_messages()["messages"], Json::object());
}

}  // namespace
}  // namespace brindlo
