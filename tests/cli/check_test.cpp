/*
 * Runs the program's check command on folders that backups have filled from a simulated cloud, and
 * pins its exit codes, text and JSON. A test typically makes a folder with backup(), then removes,
 * copies, overwrites or adds a file and checks again, so the steps within a test build on one
 * another. The exit codes met here are 0 for a whole library, 1 for items missing or held twice, 2
 * for no sign-in, 3 for a run in progress, 4 for a cloud that fails, 5 for damage and 130 after
 * SIGINT.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <thread>

#include "tests/cli/cli_fixture.h"

namespace brindlo::testing {
namespace {

using devcloud::Endpoint;
using devcloud::Fault;

class Check : public CommandLineTest {
 protected:
  // Must be set before the first cloud() call, which builds the server from options and keeps that
  // one for the rest of the test.
  Check() { options.library.items = 12; }

  // Unlike backup(), this neither starts the cloud nor supplies a cookie; a test that needs either
  // has to see to it.
  Finished check(std::vector<std::string> args = {}, const std::string& input = {}) {
    args.insert(args.begin(), {"check", "--folder", folder.string()});
    return run(args, input);
  }

  // The file names of the folder's media list, newest first.
  std::vector<std::string> listed_names() const {
    std::vector<std::string> names;
    // Needs a list that an earlier backup or check has written. Its order is kept, so back() is
    // the oldest item.
    const Json cache = Json::parse(read_text(folder / "gopro_media_cache.json"));
    for (const auto& item : cache["media"]) names.push_back(item["filename"]);
    return names;
  }
};

// A zip of one stored entry of `bytes` zeros, made sparse: reading it through
// takes a while, and it takes no room.
void write_sparse_zip(const std::filesystem::path& file, std::uint32_t bytes) {
  // Sizes and offsets go in 32-bit fields, so 42 + bytes must stay below 4 GiB: 30 header bytes
  // and 12 of name come before the data. The caller's 0xF0000000 gives 4026531882, which fits.
  const std::string name = "GX019999.MP4";
  std::string local;
  // Appends the low `width` bytes of value, lowest first, as zip wants: 0x04034b50 becomes 50 4b
  // 03 04. Higher bytes are dropped silently, so the width must hold the value.
  const auto put = [](std::string& to, std::uint64_t value, int width) {
    for (int i = 0; i < width; ++i) to.push_back(static_cast<char>((value >> (8 * i)) & 0xff));
  };
  put(local, 0x04034b50, 4);
  put(local, 20, 2);
  put(local, 0, 2);  // flags
  put(local, 0, 2);  // stored
  put(local, 0, 4);  // time, date
  put(local, 0, 4);  // crc: wrong, so a finished read says damaged
  put(local, bytes, 4);
  put(local, bytes, 4);
  put(local, name.size(), 2);
  put(local, 0, 2);
  local += name;
  // Zip readers find entries through this central directory, so its method, sizes and name repeat
  // those of the local header.
  std::string central;
  put(central, 0x02014b50, 4);
  put(central, 20, 2);
  put(central, 20, 2);
  put(central, 0, 2);
  put(central, 0, 2);
  put(central, 0, 4);
  put(central, 0, 4);
  put(central, bytes, 4);
  put(central, bytes, 4);
  put(central, name.size(), 2);
  put(central, 0, 2);
  put(central, 0, 2);
  put(central, 0, 2);
  put(central, 0, 2);
  put(central, 0, 4);
  put(central, 0, 4);  // local header at 0
  central += name;
  const std::uint64_t directory_at = local.size() + std::uint64_t{bytes};
  std::string end;
  put(end, 0x06054b50, 4);
  put(end, 0, 4);
  put(end, 1, 2);
  put(end, 1, 2);
  put(end, central.size(), 4);
  put(end, directory_at, 4);
  put(end, 0, 2);
  std::ofstream out(file, std::ios::binary);
  out << local;
  // Seeks over the data instead of writing it; the gap reads back as zeros.
  out.seekp(static_cast<std::streamoff>(directory_at));
  out << central << end;
}

TEST_F(Check, ExitCodeAndListsSayWhatTheFolderHolds) {
  // 11 of the 12 items: the oldest is missing.
  const auto partial = backup({"--per-zip", "11", "--zips", "1", "--base", "A"});
  ASSERT_EQ(partial.code, 0) << partial.err;
  const auto names = listed_names();
  const auto missing = check();
  EXPECT_EQ(missing.code, 1) << missing.err;
  EXPECT_NE(missing.out.find("In the folder: 11 of 12 library items, in 1 archive.\n"), std::string::npos)
      << missing.out;
  EXPECT_NE(missing.err.find(names.back() + "\t"), std::string::npos) << missing.err;
  EXPECT_EQ(missing.err.find(names.front() + "\t"), std::string::npos) << missing.err;

  // Only the oldest item is still lacking, so B holds just that one. The steps below count on this
  // split of 11 in A and 1 in B.
  const auto rest = backup({"--base", "B"});
  ASSERT_EQ(rest.code, 0) << rest.err;
  ASSERT_EQ(names_in(folder)[1], "B_1_of_1_Brindlo.zip");
  const auto whole = check();
  EXPECT_EQ(whole.code, 0) << whole.err;
  EXPECT_EQ(whole.err, "");
  EXPECT_NE(whole.out.find("The folder holds the whole library, undamaged.\n"), std::string::npos) << whole.out;
  // Before a rate is known, none is shown.
  EXPECT_EQ(whole.out.find(" 0.0 MB/s"), std::string::npos) << whole.out;

  // A copy under another name holds its item twice.
  std::filesystem::copy_file(folder / "B_1_of_1_Brindlo.zip", folder / "C_1_of_1_Brindlo.zip");
  const auto twice = check();
  EXPECT_EQ(twice.code, 1) << twice.err;
  EXPECT_NE(twice.err.find("Held twice: " + names.back() + " in B_1_of_1_Brindlo.zip, C_1_of_1_Brindlo.zip"),
            std::string::npos)
      << twice.err;
  std::filesystem::remove(folder / "C_1_of_1_Brindlo.zip");

  // Bytes of the big archive's data overwritten: its CRC fails.
  {
    // Opened for reading as well, since out alone would empty the file. The 64 bytes replace
    // others in the middle and the length stays the same.
    std::fstream file(folder / "A_1_of_1_Brindlo.zip", std::ios::in | std::ios::out | std::ios::binary);
    file.seekp(static_cast<std::streamoff>(std::filesystem::file_size(folder / "A_1_of_1_Brindlo.zip") / 2));
    file << std::string(64, '\x5a');
  }
  // Damage and missing items at once: the 11 items of A no longer count as held, which leaves B's
  // 1 of 12. Code 5 wins over the 1 for missing items.
  const auto damaged = check();
  EXPECT_EQ(damaged.code, 5) << damaged.err;
  EXPECT_NE(damaged.err.find("A damaged archive: A_1_of_1_Brindlo.zip"), std::string::npos) << damaged.err;
  EXPECT_NE(damaged.out.find("In the folder: 1 of 12"), std::string::npos) << damaged.out;
}

TEST_F(Check, JsonIsOneObjectALine) {
  // Twelve items at five an archive make archives of 5, 5 and 2. Without the third, 10 items in 2
  // archives remain and 2 are missing.
  const auto made = backup({"--per-zip", "5", "--zips", "3"});
  ASSERT_EQ(made.code, 0) << made.err;
  std::filesystem::remove(folder / "3_of_3_Brindlo.zip");
  const auto done = check({"--json"});
  EXPECT_EQ(done.code, 1) << done.err;
  const auto lines = json_lines(done.out);
  ASSERT_GE(lines.size(), 4u) << done.out;
  EXPECT_EQ(lines.front()["event"], "start");
  EXPECT_EQ(lines.front()["command"], "check");
  EXPECT_EQ(lines[1]["event"], "progress");
  const Json* report = nullptr;
  // The number of progress lines varies, so the report is found by its event. The pointer goes
  // into lines, which must outlive it.
  for (const auto& line : lines) {
    if (line["event"] == "check") report = &line;
  }
  ASSERT_NE(report, nullptr) << done.out;
  EXPECT_EQ((*report)["archives"], 2);
  EXPECT_EQ((*report)["items_in_folder"], 10);
  EXPECT_EQ((*report)["library_items"], 12);
  ASSERT_EQ((*report)["missing"].size(), 2u);
  // Missing items come newest first, like the list: places 0 to 9 are held, so the first missing
  // one is at 10.
  EXPECT_EQ((*report)["missing"][0]["filename"], listed_names()[10]);
  EXPECT_TRUE((*report)["damaged"].empty());
  EXPECT_TRUE((*report)["held_twice"].empty());
  EXPECT_EQ(lines.back()["event"], "summary");
  EXPECT_EQ(lines.back()["exit"], 1);
  EXPECT_EQ(lines.back()["items_in_folder"], 10);
}

// Only a folder without a media list needs the sign-in and the cloud.
TEST_F(Check, AFolderWithoutAListIsListedFirst) {
  // Called for its side effect: it writes the config.json that points the program at the simulated
  // cloud.
  cloud();
  const auto no_sign_in = check();
  EXPECT_EQ(no_sign_in.code, 2) << no_sign_in.err;
  EXPECT_NE(no_sign_in.err.find("No Brindlo account is signed in"), std::string::npos) << no_sign_in.err;

  const int fault = cloud().add_fault(Fault::status_on(Endpoint::media_search, 503));
  saved_settings({{"retries", 1}});
  const auto unreachable = check({"--cookie-stdin"}, cloud().valid_cookie());
  EXPECT_EQ(unreachable.code, 4) << unreachable.err;
  // A failed listing leaves no list file, so the next check has to list again.
  EXPECT_FALSE(std::filesystem::exists(folder / "gopro_media_cache.json"));
  cloud().remove_fault(fault);

  const auto listed = check({"--cookie-stdin"}, cloud().valid_cookie());
  EXPECT_EQ(listed.code, 1) << listed.err;
  EXPECT_NE(listed.out.find("In the folder: 0 of 12 library items, in 0 archives."), std::string::npos) << listed.out;
  EXPECT_TRUE(std::filesystem::exists(folder / "gopro_media_cache.json"));
  // Listed now: no sign-in needed.
  const auto again = check();
  EXPECT_EQ(again.code, 1) << again.err;
}

// One run per folder covers the check: it rebuilds the record a run writes.
// Ctrl-C stops it, and it leaves the folder as it was.
TEST_F(Check, NeverBesideARunAndInterruptStopsIt) {
  const auto made = backup({"--per-zip", "6", "--zips", "2"});
  ASSERT_EQ(made.code, 0) << made.err;
  const std::string record = read_text(folder / "brindlo_archives.json");
  // Almost 4 GiB to read keeps the check busy while a backup and then a signal reach it.
  write_sparse_zip(folder / "Big_3_of_3_Brindlo.zip", 0xF0000000U);
  const pid_t pid = start({"check", "--folder", folder.string(), "--json"});
  // Kept here because the backup below makes start() point out_ and err_ at new files. That is
  // also why the check is awaited with finish_child() and not finish().
  const auto out = temp / "out2";  // the check's: the second program started
  ASSERT_TRUE(eventually([&] { return read_text(out).find("\"progress\"") != std::string::npos; })) << read_text(out);
  const auto beside = backup({});
  EXPECT_EQ(beside.code, 3) << beside.err;
  EXPECT_NE(beside.err.find("A run is in progress"), std::string::npos) << beside.err;
  kill(pid, SIGINT);
  EXPECT_EQ(finish_child(pid, 10s), 130);
  EXPECT_EQ(json_lines(read_text(out)).back()["exit"], 130) << read_text(out);
  EXPECT_EQ(read_text(folder / "brindlo_archives.json"), record);

  // And a check beside a backup going on says so.
  std::filesystem::remove(folder / "Big_3_of_3_Brindlo.zip");
  // With the second archive gone, 6 items are lacking. At 3 an archive the backup makes two more
  // after the one still there, 2 and 3 of 3, hence the .part name awaited below.
  std::filesystem::remove(folder / "2_of_2_Brindlo.zip");
  cloud().add_fault(Fault::slow(Endpoint::media_zip, 8 * 1024));
  // Uses start() because backup() would wait for the end, and the check has to come while the
  // slowed transfer goes on.
  const pid_t running =
      start({"backup", "--cookie-stdin", "--folder", folder.string(), "--per-zip", "3"}, cloud().valid_cookie());
  ASSERT_TRUE(eventually([&] { return std::filesystem::exists(folder / "2_of_3_Brindlo.part"); }))
      << names_in(folder).size();
  const auto refused = check();
  EXPECT_EQ(refused.code, 3) << refused.err;
  EXPECT_NE(refused.err.find("A run is in progress in " + folder.string()), std::string::npos) << refused.err;
  kill(running, SIGINT);
  const auto stopped = finish(running, 10s);
  EXPECT_EQ(stopped.code, 130) << stopped.err;
}

}  // namespace
}  // namespace brindlo::testing
