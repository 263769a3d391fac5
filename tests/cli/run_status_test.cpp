#include <gtest/gtest.h>

#include "cli/run_status.h"
#include "core/messages.h"
#include "shell/status_board.h"

namespace brindlo::cli {
namespace {

// The command line polls the board while a run goes on, also in the moment
// after its start when no status holds a message yet: reading it then must
// not fail.
TEST(RunStatus, ReadsTheBoardAtEveryMomentOfARun) {
  StatusBoard board;
  board.reset();
  EXPECT_EQ(status_key(board.snapshot_with_messages(), "FOUND_STATUS"), "");
  EXPECT_EQ(status_text(board.snapshot_with_messages(), "FOUND_STATUS"), "...");
  board.set("FOUND_STATUS", msg::kNoMedia());
  EXPECT_EQ(status_key(board.snapshot_with_messages(), "FOUND_STATUS"), "service.noMedia");
  EXPECT_EQ(status_text(board.snapshot_with_messages(), "FOUND_STATUS"), msg::kNoMedia().text);
  EXPECT_EQ(status_key(board.snapshot_with_messages(), "ATTEMPT_STATUS"), "");
  board.set("ATTEMPT_STATUS", "plain text");
  EXPECT_EQ(status_key(board.snapshot_with_messages(), "ATTEMPT_STATUS"), "");
  EXPECT_EQ(status_text(board.snapshot_with_messages(), "ATTEMPT_STATUS"), "plain text");
  for (const Json& odd :
       {Json(), Json::object(), Json{{"messages", 3}, {"status", "x"}}, Json{{"messages", {{"FOUND_STATUS", "x"}}}}}) {
    EXPECT_EQ(status_key(odd, "FOUND_STATUS"), "") << odd.dump();
    EXPECT_EQ(status_text(odd, "FOUND_STATUS"), "...") << odd.dump();
  }
}

}  // namespace
}  // namespace brindlo::cli
