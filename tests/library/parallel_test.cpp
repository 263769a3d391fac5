// Several archives at once and unpacking into year/month folders, through the
// real Api against a simulated cloud that paces each connection: whatever
// happens to one stream, every item ends up in exactly one archive, or once
// in the folders.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <map>
#include <memory>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "library/folder_check.h"
#include "library/folder_holdings.h"
#include "tests/library/api_fixture.h"
#include "tests/support/small_disk.h"

#ifndef _WIN32
// Kills and small disks: POSIX only.
#include <cstdlib>

#include "net/http.h"
#include "tests/reliability/cloud_run.h"
#include "tools/devcloud/zip_stream.h"
#endif

namespace brindlo::testing {
namespace {

namespace fs = std::filesystem;
using devcloud::Endpoint;
using devcloud::Fault;

constexpr long long kPerPage = 4;
constexpr long long kArchives = 10;  // 40 items

#ifndef _WIN32
// This suite again, as a run in a process of its own for a test to kill: the
// cloud, data folder and request in this variable, the cookie on stdin.
constexpr const char* kChildRunVariable = "BRINDLO_TEST_CHILD_RUN";
class ChildRunRole : public ::testing::Environment {
 public:
  void SetUp() override {
    const char* role = std::getenv(kChildRunVariable);
    if (role == nullptr) return;
    net::global_init();
    const Json given = Json::parse(role);
    ::_exit(run_child(given.at("api"), given.at("data").get<std::string>(), given.at("request"),
                      given.value("hold_at", 0)));
  }
};
[[maybe_unused]] ::testing::Environment* const child_run_role = ::testing::AddGlobalTestEnvironment(new ChildRunRole);
#endif

class ParallelTest : public ApiRunTest {
 protected:
  ParallelTest() {
    options.library.min_size = 8 * 1024;
    options.library.max_size = 16 * 1024;
    options.library.size_mix = {100, 0, 0, 0};
    // Each archive takes a few tenths of a second, so streams overlap.
    options.zips = {128 * 1024, 4, std::chrono::seconds{1}};
  }

  Json parallel_request(const fs::path& target, int at_once, const std::string& after = "keep",
                        long long archives = kArchives) const {
    Json r = request(target, "", kPerPage, archives, 2);
    r["archives_at_once"] = at_once;
    r["after_download"] = after;
    return r;
  }

  // The numbers of the bones the page was given, in order.
  std::vector<long long> bones() const {
    std::vector<long long> numbers;
    for (const auto& script : window->scripts()) {
      if (script.rfind("dropBone(", 0) == 0) numbers.push_back(std::stoll(script.substr(9)));
    }
    return numbers;
  }
  // The megabytes each archive last showed in the list of those in flight,
  // under the number of its bone: the list it leaves must name it by the
  // number it took, or the page adds another archive's figure.
  std::map<long long, double> last_shown_by_bone() const {
    std::map<long long, double> shown;
    Json before = Json::array();
    Json latest = Json::array();
    for (const auto& script : window->scripts()) {
      if (script.rfind("updateArchivesInFlight(", 0) == 0) {
        before = latest;
        latest = Json::parse(script.substr(23, script.size() - 24));
      } else if (script.rfind("dropBone(", 0) == 0) {
        const long long number = std::stoll(script.substr(9));
        for (const auto& a : latest) EXPECT_NE(a.at("number").get<long long>(), number) << "still in flight";
        for (const auto& a : before) {
          if (a.at("number").get<long long>() == number) shown[number] = a.at("current_mb").get<double>();
        }
      }
    }
    return shown;
  }
  bool told_several_in_flight() const {
    for (const auto& script : window->scripts()) {
      if (script.rfind("updateArchivesInFlight([{", 0) == 0 && script.find("},{") != std::string::npos) return true;
    }
    return false;
  }

#ifndef _WIN32
  const devcloud::MediaItem* item_named(const std::string& name) {
    const auto& items = cloud().library().items();
    const auto item = std::find_if(items.begin(), items.end(), [&](const auto& i) { return i.filename == name; });
    return item == items.end() ? nullptr : &*item;
  }

  // Every file of the year/month folders under a final name holds its item
  // whole; with `no_temporaries`, none is under a temporary name either.
  void expect_unpacked_files_whole(const fs::path& target, bool no_temporaries = false) {
    const FolderReport report = read_folder(target);
    for (const MonthFile& file : report.unpacked) {
      const devcloud::MediaItem* item = item_named(file.path.substr(file.path.find_last_of('/') + 1));
      ASSERT_NE(item, nullptr) << file.path;
      EXPECT_EQ(file.size, item->size) << file.path;
      EXPECT_EQ(file.crc, devcloud::pattern_crc(item->phase, item->size)) << file.path;
    }
    if (no_temporaries) {
      for (const auto& left : report.leftovers) EXPECT_EQ(left.find('/'), std::string::npos) << "left: " << left;
    }
  }

  // A run of `request` in a process of its own, killed inside the
  // unpacking of a file: what has its final name is whole, the rest waits
  // under temporary names for the next run to tidy.
  void kill_inside_unpacking(const fs::path& target, const Json& request, const std::string& tag) {
    // The sixth file: the second of the second archive to complete.
    const Json role{{"api", cloud().base_url()},
                    {"data", (temp / ("child_data_" + tag)).string()},
                    {"request", request},
                    {"hold_at", 6}};
    // Any test of this suite: the role ends the process before it runs.
    ChildRun child({"--gtest_filter=ParallelTest.OneTwoOrThreeAtOnceFetchEachItemOnce"},
                   {std::string(kChildRunVariable) + "=" + role.dump()}, cloud().valid_cookie());
    ASSERT_TRUE(child.started());
    EXPECT_TRUE(child.wait_held(15s) && temporary_in_month_folders(target)) << "the run never unpacked";
    child.kill();
    expect_unpacked_files_whole(target);
  }
#endif

  // Each library item in exactly one archive, or once in the year/month
  // folders (by its bytes, since a name may carry a suffix).
  // With `doubt`, a copy too many is the price of doubt and only a miss fails.
  void expect_each_item_once(const fs::path& target, bool doubt = false) {
    std::map<std::string, int> zipped = copies(target);
    std::map<std::uint64_t, int> unpacked;
    for (const auto& entry : fs::recursive_directory_iterator(target)) {
      const auto relative = fs::relative(entry.path(), target);
      if (!entry.is_regular_file() || std::distance(relative.begin(), relative.end()) != 3) continue;
      EXPECT_NE(relative.filename().string()[0], '.') << "a temporary file is left: " << relative;
      ++unpacked[entry.file_size()];
    }
    const bool any_unpacked = !unpacked.empty();
    for (const auto& item : cloud().library().items()) {
      const int in_zips = zipped[item.filename];
      if (any_unpacked) {
        EXPECT_LE(in_zips, 1) << item.filename;
        EXPECT_GE(unpacked[item.size] + in_zips, 1) << item.filename << " is nowhere";
      } else if (doubt) {
        EXPECT_GE(in_zips, 1) << item.filename << " is nowhere";
      } else {
        EXPECT_EQ(in_zips, 1) << item.filename;
      }
    }
    // The archives are numbered 1 to n, with no gap, whichever stream ended
    // first; nothing half-made or waiting for a number is left.
    std::set<long long> numbers;
    const std::regex archive(R"((\d+)_of_(\d+)_Brindlo\.zip)");
    for (const auto& entry : fs::directory_iterator(target)) {
      const std::string name = entry.path().filename().string();
      EXPECT_EQ(name.find(".part"), std::string::npos) << name;
      EXPECT_NE(name, ".brindlo-incoming");
      std::smatch match;
      if (std::regex_match(name, match, archive)) {
        EXPECT_TRUE(numbers.insert(std::stoll(match[1].str())).second) << name;
        EXPECT_LE(std::stoll(match[1].str()), std::stoll(match[2].str())) << name;
      }
    }
    if (!numbers.empty()) {
      EXPECT_EQ(*numbers.begin(), 1);
      EXPECT_EQ(*numbers.rbegin(), static_cast<long long>(numbers.size()));
    }
  }
};

TEST_F(ParallelTest, OneTwoOrThreeAtOnceFetchEachItemOnce) {
  for (const int at_once : {1, 2, 3}) {
    SCOPED_TRACE(at_once);
    const fs::path target = temp / ("at_once_" + std::to_string(at_once));
    fs::create_directories(target);
    cloud().reset_counters();
    run(parallel_request(target, at_once));
    EXPECT_EQ(attempt(), "All 10 zips downloaded successfully!");
    EXPECT_EQ(cloud().zips_at_once_peak(), static_cast<std::size_t>(at_once));
    expect_each_item_once(target);
    std::vector<long long> numbers = bones();
    std::sort(numbers.begin(), numbers.end());
    numbers.erase(std::unique(numbers.begin(), numbers.end()), numbers.end());
    EXPECT_EQ(numbers.size(), static_cast<std::size_t>(kArchives));
    EXPECT_EQ(told_several_in_flight(), at_once > 1);
    if (at_once > 1) {
      const auto shown = last_shown_by_bone();
      EXPECT_EQ(shown.size(), static_cast<std::size_t>(kArchives));
      for (const auto& [number, mb] : shown) {
        const fs::path zip = target / (std::to_string(number) + "_of_10_Brindlo.zip");
        EXPECT_NEAR(mb * 1048576.0, static_cast<double>(fs::file_size(zip)), 1.0) << zip;
      }
    }
    // A second run finds nothing new.
    run(parallel_request(target, at_once));
    EXPECT_EQ(found(), "No new media found.");
  }
}

// What can befall one stream or the whole run, with one, two and three at
// once: the run ends with the right text, nothing half-made is left, and the
// next run fetches exactly what is missing.
TEST_F(ParallelTest, AFailedStreamACancelAFullDiskOrAKillLeaveEachArchiveWholeOrAbsent) {
  enum class Befall { failure, cancel, full_disk, kill_unpacking };
  struct Row {
    const char* what;
    Befall befall;
    std::string text;  // a regular expression; none for a kill
    std::string after = "keep";
  };
  std::vector<Row> rows = {
      {"one stream fails", Befall::failure, R"(Download failed for zip \d+\. Stopping\.)"},
      {"a cancel", Befall::cancel, "Download canceled by user\\."},
      {"the disk fills", Befall::full_disk, R"(The disk is full\. Zip \d+ was not saved\.)"},
  };
#ifndef _WIN32
  rows.push_back({"killed while unpacking", Befall::kill_unpacking, "", "unpack_remove"});
#endif
  for (const int at_once : {1, 2, 3}) {
    for (const Row& row : rows) {
      SCOPED_TRACE(std::string(row.what) + ", " + std::to_string(at_once) + " at once");
      const std::string tag = std::to_string(static_cast<int>(row.befall)) + "_" + std::to_string(at_once);
      const fs::path target = temp / ("row_" + tag);
      std::unique_ptr<SmallDisk> disk;
      Json first = parallel_request(target, at_once, row.after);
      if (row.befall == Befall::failure) {
        // One attempt each, and the third archive asked for gets an error.
        first["retries"] = 1;
        cloud().add_fault(Fault::status_on(Endpoint::media_zip, 500).after(2).times(1));
      } else if (row.befall == Befall::cancel) {
        window->on_script = [&, bones = std::make_shared<int>(0)](const std::string& script) {
          if (script.rfind("dropBone(", 0) == 0 && ++*bones == 2) api().cancel_download();
        };
      } else if (row.befall == Befall::full_disk) {
        disk = std::make_unique<SmallDisk>(target, 300 * 1024);
        if (!disk->mounted()) GTEST_SKIP() << "cannot mount a small tmpfs here (" << disk->why() << "); needs root";
        // Sizes far too small to warn, so the disk fills while archives stream in.
        Json media = Json::array();
        for (const auto& item : cloud().library().items())
          media.push_back({{"id", item.id}, {"file_size", 1}, {"filename", item.filename}});
        write_text(target / "gopro_media_cache.json", Json{{"total_items", media.size()}, {"media", media}}.dump());
      }
      fs::create_directories(target);
      if (row.befall == Befall::kill_unpacking) {
#ifndef _WIN32
        kill_inside_unpacking(target, first, tag);
#endif
      } else {
        run(first);
        EXPECT_TRUE(std::regex_match(attempt(), std::regex(row.text))) << attempt() << " / " << found();
        EXPECT_EQ(api().last_download_outcome().end, RunEnd::stopped);
        EXPECT_EQ(api().last_download_outcome().status, attempt());
        window->on_script = nullptr;
        cloud().clear_faults();
        for (const auto& entry : fs::directory_iterator(target)) {
          const std::string name = entry.path().filename().string();
          EXPECT_EQ(name.find(".part"), std::string::npos) << "left: " << name;
        }
      }
      if (disk) {
        ASSERT_TRUE(disk->resize(8 * 1024 * 1024));
        // The true sizes, as a refresh would list them.
        api().refresh_media_list(target.string());
      }
      run(parallel_request(target, at_once, row.after));
      EXPECT_EQ(attempt().rfind("All ", 0), 0u) << attempt();
      EXPECT_EQ(api().last_download_outcome().end, RunEnd::all_in_folder);
      // The full disk's list gave false sizes, so its first archives' entries
      // matched no item for sure and their items were fetched again.
      expect_each_item_once(target, row.befall == Befall::full_disk);
      if (row.after == "unpack_remove") {
        EXPECT_EQ(archives_in_folder(target).size(), 0u) << "the zips stay";
      }
      disk.reset();
    }
  }
}

// The cloud's own faults with archives in flight: a zip that leaves out an
// item once or always, and listing pages that shift. Items left out are asked
// for again in the same run, and the end text is as honest as one at a time.
class ParallelIntegrityTest : public ParallelTest {
 protected:
  ParallelIntegrityTest() {
    options.library.items = 130;  // two listing pages
    options.zips.bytes_per_connection = 1024 * 1024;
  }
};

TEST_F(ParallelIntegrityTest, ItemsLeftOutOrListedTwiceEndInExactlyOneArchive) {
  struct Row {
    const char* what;
    Fault fault;
    std::string text;
    long long not_fetched;
  };
  const std::vector<Row> rows = {
      {"a zip leaves out an item once", Fault::leave_out(3).times(1), "All 14 zips downloaded successfully!", 0},
      {"every zip leaves out its first item", Fault::leave_out(1), "1 of 130 files could not be downloaded.", 1},
      {"pages shift while listing", Fault::shifted_pages(7).after(2), "All 13 zips downloaded successfully!", 0},
  };
  for (const int at_once : {1, 2, 3}) {
    for (std::size_t r = 0; r < rows.size(); ++r) {
      const Row& row = rows[r];
      SCOPED_TRACE(std::string(row.what) + ", " + std::to_string(at_once) + " at once");
      const fs::path target = temp / ("cloud_" + std::to_string(r) + "_" + std::to_string(at_once));
      fs::create_directories(target);
      cloud().add_fault(row.fault);
      Json first = parallel_request(target, at_once, "keep", 100);
      first["per_page"] = 10;
      run(first);
      EXPECT_EQ(attempt(), row.text);
      const RunOutcome outcome = api().last_download_outcome();
      EXPECT_EQ(outcome.status, row.text);
      EXPECT_EQ(outcome.end, row.not_fetched == 0 ? RunEnd::all_in_folder : RunEnd::items_missing);
      EXPECT_EQ(static_cast<long long>(outcome.not_fetched.size()), row.not_fetched);
      cloud().clear_faults();
      if (row.not_fetched > 0) {
        run(first);
        EXPECT_EQ(attempt(), "All 1 zips downloaded successfully!");
      }
      expect_each_item_once(target);
    }
  }
}

// Files in the year/month folders: (month folder, size) of each, with the
// names left out (a name may carry a suffix).
std::multiset<std::pair<std::string, std::uint64_t>> month_files(const fs::path& target,
                                                                 const std::set<fs::path>& foreign = {}) {
  std::multiset<std::pair<std::string, std::uint64_t>> files;
  for (const auto& entry : fs::recursive_directory_iterator(target)) {
    const auto relative = fs::relative(entry.path(), target);
    if (!entry.is_regular_file() || std::distance(relative.begin(), relative.end()) != 3) continue;
    if (foreign.contains(entry.path())) continue;
    EXPECT_NE(relative.filename().string()[0], '.') << "a temporary file is left: " << relative;
    files.insert({relative.parent_path().generic_string(), entry.file_size()});
  }
  return files;
}

// Runs that unpack into year/month folders, one and three at once: the zips
// kept or removed, a name another file holds, a second run, the record of
// unpacked files lost. Each item ends up once in its capture month.
TEST_F(ParallelTest, UnpackedRunsPutEachItemOnceInItsCaptureMonth) {
  struct Row {
    const char* what;
    std::string after;
    bool collision = false;
    bool forget_record = false;
  };
  const std::vector<Row> rows = {
      {"unpack and keep the zips", "unpack"},
      {"unpack and remove the zips", "unpack_remove"},
      {"a name another file holds", "unpack", true},
      {"the zips removed and the record of unpacked files lost", "unpack_remove", false, true},
  };
  std::multiset<std::pair<std::string, std::uint64_t>> expected;
  for (const auto& item : cloud().library().items()) {
    const std::string date = devcloud::format_time(item.captured_at);
    expected.insert({date.substr(0, 4) + "/" + date.substr(5, 2), item.size});
  }
  for (const int at_once : {1, 3}) {
    for (std::size_t r = 0; r < rows.size(); ++r) {
      const Row& row = rows[r];
      SCOPED_TRACE(std::string(row.what) + ", " + std::to_string(at_once) + " at once");
      const fs::path target = temp / ("unpack_" + std::to_string(r) + "_" + std::to_string(at_once));
      fs::create_directories(target);
      std::set<fs::path> foreign;
      if (row.collision) {
        const auto& item = cloud().library().items().front();
        const std::string date = devcloud::format_time(item.captured_at);
        const fs::path theirs = target / date.substr(0, 4) / date.substr(5, 2) / item.filename;
        fs::create_directories(theirs.parent_path());
        write_text(theirs, "a photo of someone else's");
        foreign.insert(theirs);
      }
      run(parallel_request(target, at_once, row.after));
      EXPECT_EQ(attempt(), "All 10 zips downloaded successfully!");
      EXPECT_EQ(month_files(target, foreign), expected);
      for (const fs::path& theirs : foreign) EXPECT_EQ(read_text(theirs), "a photo of someone else's");
      if (row.after == "unpack") {
        expect_each_item_once(target);
        for (const auto& [file, count] : copies(target)) EXPECT_EQ(count, 1) << file;
      } else {
        EXPECT_EQ(archives_in_folder(target).size(), 0u) << "the zips stay";
      }
      if (row.forget_record) fs::remove(target / "brindlo_unpacked.json");
      // The folder check finds every item, in zips or unpacked.
      const CancelSignal never;
      const brindlo::FolderReport report = FolderCheck(never).check(target, *folder_media_list(target));
      EXPECT_EQ(report.missing.size(), 0u);
      EXPECT_EQ(report.items_in_folder, static_cast<long long>(expected.size()));
      // A second run fetches nothing and writes nothing twice.
      cloud().reset_counters();
      run(parallel_request(target, at_once, row.after));
      EXPECT_EQ(found(), "No new media found.");
      EXPECT_EQ(requests(Endpoint::media_zip), 0u);
      EXPECT_EQ(month_files(target, foreign), expected);
    }
  }
}

#ifndef _WIN32
// A disk that fills while unpacking, in a run's own unpacking of an archive
// it just made and in the start's unpacking of archives already there: the
// run stops saying so, every file is whole or absent, the zip stays, and the
// next run with room finishes the unpacking.
TEST_F(ParallelTest, ADiskThatFillsWhileUnpackingStopsTheRunAndTheNextRunFinishes) {
  struct Row {
    const char* what;
    bool at_start;  // the archive is there from a run that kept the zips only
  };
  const std::vector<Row> rows = {{"an archive the run just made", false}, {"an archive already there", true}};
  std::multiset<std::pair<std::string, std::uint64_t>> expected;
  for (const auto& item : cloud().library().items()) {
    const std::string date = devcloud::format_time(item.captured_at);
    expected.insert({date.substr(0, 4) + "/" + date.substr(5, 2), item.size});
  }
  for (std::size_t r = 0; r < rows.size(); ++r) {
    const Row& row = rows[r];
    SCOPED_TRACE(row.what);
    const fs::path target = temp / ("unpack_full_" + std::to_string(r));
    SmallDisk disk(target, 8 * 1024 * 1024);
    if (!disk.mounted()) GTEST_SKIP() << "cannot mount a small tmpfs here (" << disk.why() << "); needs root";
    // Room for what the archive's entries say they take, but not for the
    // pages they take, nor for the record after them: the check to begin
    // passes and a file's write or the record's finds the disk full.
    const auto leave_room_for = [&](const fs::path& zip) {
      std::uint64_t bytes = 0;
      for (const auto& entry : read_zip(zip).names) bytes += item_named(entry)->size;
      const auto space = fs::space(target);
      constexpr std::uint64_t kPage = 4096;
      return disk.resize(space.capacity - space.free + (bytes + kPage - 1) / kPage * kPage);
    };
    std::string zip_name;
    if (row.at_start) {
      zip_name = "1_of_1_Brindlo.zip";
      run(parallel_request(target, 1, "keep", 1));
      ASSERT_EQ(attempt(), "All 1 zips downloaded successfully!");
      ASSERT_TRUE(leave_room_for(target / zip_name));
    } else {
      // The second archive's unpacking, once it is recorded.
      zip_name = "2_of_10_Brindlo.zip";
      window->on_script = [&](const std::string& script) {
        if (script == "dropBone(2)") {
          EXPECT_TRUE(leave_room_for(target / zip_name));
        }
      };
    }
    cloud().reset_counters();
    run(parallel_request(target, 1, "unpack"));
    window->on_script = nullptr;
    const std::string number = zip_name.substr(0, 1);
    EXPECT_EQ(attempt(), "The disk is full. Zip " + number + " is saved but not unpacked.") << found();
    EXPECT_EQ(api().last_download_outcome().end, RunEnd::stopped);
    EXPECT_EQ(requests(Endpoint::media_zip), row.at_start ? 0u : 2u) << "no archive after the full disk";
    EXPECT_TRUE(read_zip(target / zip_name).complete) << "the zip stays";
    EXPECT_LT(month_files(target).size(), expected.size());
    expect_unpacked_files_whole(target, true);

    ASSERT_TRUE(disk.resize(8 * 1024 * 1024));
    run(parallel_request(target, 1, "unpack"));
    EXPECT_EQ(attempt(), row.at_start ? "All 9 zips downloaded successfully!" : "All 8 zips downloaded successfully!");
    EXPECT_EQ(month_files(target), expected);
    expect_each_item_once(target);
    expect_unpacked_files_whole(target, true);
  }
}
#endif

}  // namespace
}  // namespace brindlo::testing
