#pragma once

// Whole download runs through the real Api against the simulated cloud over
// loopback, and readers for what they leave in the download folder: which
// archive holds which library item, and what else is lying there.

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/json.h"
#include "shell/api.h"
#include "tests/support/fakes.h"
#include "tools/devcloud/server.h"

namespace brindlo::testing {

// Short waits, so a stall or a retry costs a fraction of a second.
Timing quick_timing();

// An Api on the fakes aimed at one cloud (its base URL), with a data folder of its own and a
// recording main window.
class CloudApp {
 public:
  static Tuning quick_tuning() {
    Tuning tuning;
    tuning.timing = quick_timing();
    return tuning;
  }
  CloudApp(const std::string& api_url, const std::filesystem::path& data, Tuning tuning = quick_tuning());
  CloudApp(const CloudApp&) = delete;
  CloudApp& operator=(const CloudApp&) = delete;

  // Through the clipboard and the cloud's validation; false when refused.
  bool sign_in(const std::string& cookie);
  // Starts a run and waits, bounded, for it to end; false when it did not end.
  bool run(const Json& request);
  bool wait_for_end();
  Json status() const { return api.get_latest_updates()["status"]; }

  FakeToolkit toolkit;
  FakeDesktop desktop;
  FakeOs os;
  std::shared_ptr<FakeWindow> window = std::make_shared<FakeWindow>();
  Api api;
};

// The gp_access_token value of a cookie string.
std::string access_token(const std::string& cookie);

// A download request as the page sends it.
Json download_request(const std::filesystem::path& folder, long long per_page, long long max_zips, long long retries);

// How a run ended, read from its final status texts.
struct Outcome {
  enum Kind { done, failed_zip, cancelled, no_new_media, listing_failed, sign_in_expired, critical, unknown };
  Kind kind = unknown;
  long long zip = 0;  // for failed_zip: which zip of the run
  std::string text;   // the texts it was read from
};
Outcome read_outcome(const Json& status);
std::string kind_name(Outcome::Kind kind);

// A download run in a process of its own: this program again with `args`
// (and the "NAME=value" entries of `env` added to its environment), the
// cookie on its standard input rather than its command line. Killed and
// reaped when it goes.
class ChildRun {
 public:
  ChildRun(const std::vector<std::string>& args, const std::vector<std::string>& env, const std::string& cookie);
  ChildRun(const ChildRun&) = delete;
  ChildRun& operator=(const ChildRun&) = delete;
  ~ChildRun() { kill(); }

  bool started() const { return pid_ > 0; }
  // Waits, within `limit`, for it to hold still (see run_child); false when
  // it ended or went on instead.
  bool wait_held(std::chrono::milliseconds limit);
  void kill();

 private:
  pid_t pid_ = -1;
};

// The child's side: reads the cookie from standard input, signs in, starts
// the request and waits for its end (or to be killed). With `hold_at` n > 0
// it holds still (stops itself) as the n-th file it unpacks is flushed, its
// data written and its name still the temporary one. 3 when the sign-in is
// refused.
int run_child(const std::string& api_url, const std::filesystem::path& data, const Json& request, int hold_at = 0);

// Whether a file of the year/month folders is under a temporary name.
bool temporary_in_month_folders(const std::filesystem::path& folder);

// One file of a download folder, as a user would find it.
struct FolderFile {
  std::string name;
  std::optional<long long> archive_number;  // a name the archive scan takes
  bool whole = false;                       // a zip that reads through, with at least one entry
  std::vector<std::string> entries;
};

// A file under its final name in the year/month folders.
struct MonthFile {
  std::string path;  // "2024/05/G0000001.JPG"
  std::uint64_t size = 0;
  std::uint32_t crc = 0;
};

struct FolderReport {
  std::vector<FolderFile> files;
  // Files that are neither whole archives under archive names nor the
  // program's own JSON files: partials, temporaries, broken archives, and
  // the temporaries of the year/month folders (by their paths).
  std::vector<std::string> leftovers;
  std::vector<MonthFile> unpacked;
  long long highest_archive = 0;
  // Entry name -> how many whole archives hold it.
  std::map<std::string, int> entry_counts;
  // The media cache's items, in order, when there is one.
  std::optional<std::vector<std::string>> cached_ids;
};
FolderReport read_folder(const std::filesystem::path& folder);

}  // namespace brindlo::testing
