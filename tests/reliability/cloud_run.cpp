/*
 * Drives download runs against a simulated cloud and turns what they leave behind into values a
 * test can compare. A CloudApp signs in, starts a request and waits; read_outcome then sorts the
 * status texts into a kind, and read_folder takes stock of the download folder. For runs that must
 * die midway, ChildRun starts this same program again and run_child does the run on the other
 * side. The two meet in fdatasync at the end: the child stops itself there, wait_held notices, and
 * kill ends it.
 */
#include "tests/reliability/cloud_run.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <fstream>
#include <iostream>
#include <regex>
#include <thread>

#include "tests/support/bridge_harness.h"
#include "tests/support/child_process.h"
#include "tests/support/temp_dir.h"
#include "tests/support/zip_reader.h"

namespace brindlo::testing {
namespace {

using namespace std::chrono_literals;

// Bounds wait_for_end, so a run that never ends gives a false result instead of hanging the test.
constexpr auto kRunLimit = 60s;

std::string lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

// Case counts here; read_outcome lowers a text first where the wording's case may vary.
bool has(const std::string& text, const char* part) { return text.find(part) != std::string::npos; }

bool all_digits(const std::string& name, std::size_t n) {
  return name.size() == n && name.find_first_not_of("0123456789") == std::string::npos;
}

// Each "YYYY/MM" folder of the download folder.
std::vector<std::filesystem::path> month_folders(const std::filesystem::path& folder) {
  std::vector<std::filesystem::path> months;
  std::error_code error;
  // The error_code forms keep a missing folder, or one that vanishes during the walk, from
  // throwing: the loop just ends and the months found so far are returned.
  for (std::filesystem::directory_iterator year(folder, error), end; !error && year != end; year.increment(error)) {
    if (!all_digits(year->path().filename().string(), 4)) continue;
    std::error_code inner;
    for (std::filesystem::directory_iterator month(year->path(), inner); !inner && month != end;
         month.increment(inner)) {
      if (all_digits(month->path().filename().string(), 2)) months.push_back(month->path());
    }
  }
  return months;
}

// A child run told to hold still: how many unpacked files until it does, and
// where they go.
std::atomic<int> holds_left{0};
// Plain, not atomic: run_child sets it before holds_left and before the app exists, and fdatasync
// reads it only once holds_left is above zero.
std::filesystem::path hold_folder;

// True for a path such as "2024/05/.x" below the folder: three parts, a four-digit first one, a
// leading dot on the last. The count is tested first, so the later parts exist when they are
// looked at. The comparison is purely lexical, so a folder reached through a symlink would not
// match the resolved path that fdatasync passes in.
bool unpacking_temporary(const std::filesystem::path& file, const std::filesystem::path& folder) {
  const auto relative = file.lexically_relative(folder);
  return std::distance(relative.begin(), relative.end()) == 3 && all_digits(relative.begin()->string(), 4) &&
         relative.filename().string()[0] == '.';
}

std::uint32_t crc_of(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::vector<char> buffer(1 << 16);
  uLong crc = crc32_z(0, nullptr, 0);
  // The last, short read sets the stream's fail state but still delivers bytes, hence the gcount
  // test. A file of 100000 bytes comes as 65536 and then 34464; the third read brings none and
  // ends the loop. An empty or unopenable file gives 0.
  while (in.read(buffer.data(), static_cast<std::streamsize>(buffer.size())) || in.gcount() > 0)
    crc = crc32_z(crc, reinterpret_cast<const Bytef*>(buffer.data()), static_cast<std::size_t>(in.gcount()));
  return static_cast<std::uint32_t>(crc);
}

Config cloud_config(const std::string& api_url) {
  Config config = test_config();
  config.gopro_api_url = api_url;
  return config;
}

}  // namespace

bool temporary_in_month_folders(const std::filesystem::path& folder) {
  for (const auto& month : month_folders(folder)) {
    std::error_code error;
    for (std::filesystem::directory_iterator it(month, error), end; !error && it != end; it.increment(error)) {
      if (it->path().filename().string()[0] == '.') return true;
    }
  }
  return false;
}

Timing quick_timing() {
  Timing timing;
  // Long enough that a loaded machine (or TSan) never trips them on a healthy
  // request; the faults that should trip them go well past.
  timing.gopro_metadata_timeout = 3s;
  timing.archive_stall_limit = 1s;
  timing.gopro_retry_wait = 250ms;
  timing.gopro_busy_wait_limit = 250ms;
  timing.clipboard_limit = 3s;
  // One writer per folder here: a killed run's temporaries go at the next start.
  timing.leftover_age = 0s;
  return timing;
}

// The fakes and the window are declared before api in the class, so they are built before it and
// destroyed after it.
CloudApp::CloudApp(const std::string& api_url, const std::filesystem::path& data, Tuning tuning)
    : api(cloud_config(api_url), Paths{"/nonexistent/base", data},
          Services{toolkit, desktop, os.credentials, os.protector, os.launcher}, std::move(tuning)) {
  api.attach_main_window(window);
}

bool CloudApp::sign_in(const std::string& cookie) {
  toolkit.clipboard = cookie;
  api.get_clipboard_cookie();
  const auto scripts = window->scripts();
  // Success is judged by the last script the window recorded, so nothing may be scripted after
  // onAuthSuccess() during the call.
  return !scripts.empty() && scripts.back() == "onAuthSuccess()";
}

// True says only that the run ended, not that it succeeded; read_outcome on status() tells how.
bool CloudApp::run(const Json& request) {
  api.start_download(request);
  return wait_for_end();
}

bool CloudApp::wait_for_end() { return api.wait_for_download_end(kRunLimit); }

std::string access_token(const std::string& cookie) {
  // Takes everything up to the next semicolon: "gp_access_token=abc; gp_user_id=u" gives "abc". A
  // cookie without the name gives an empty string.
  static const std::regex token("gp_access_token=([^;]*)");
  std::smatch match;
  return std::regex_search(cookie, match, token) ? match[1].str() : std::string();
}

Json download_request(const std::filesystem::path& folder, long long per_page, long long max_zips, long long retries) {
  return Json{{"download_path", folder.string()},
              {"base_name", ""},
              {"per_page", per_page},
              {"max_zips", max_zips},
              {"retries", retries}};
}

Outcome read_outcome(const Json& status) {
  Outcome outcome;
  const std::string found = status.value("FOUND_STATUS", "");
  const std::string attempt = status.value("ATTEMPT_STATUS", "");
  outcome.text = "FOUND_STATUS \"" + found + "\", ATTEMPT_STATUS \"" + attempt + "\"";
  const std::string both = lower(found + "\n" + attempt);
  static const std::regex failed(R"(^Download failed for zip ([0-9]+)\. Stopping\.$)");
  static const std::regex all(R"(^All [0-9]+ zips downloaded successfully!$)");
  std::smatch match;
  // The order of these tests decides when several fit: an expired sign-in, in either text, wins
  // over the rest, and the attempt text is asked before the found text. "Download failed for zip
  // 2. Stopping." gives failed_zip with zip 2. If nothing fits, the kind stays unknown and the
  // text still shows what was read.
  if (has(both, "sign-in") && has(both, "expired")) {
    outcome.kind = Outcome::sign_in_expired;
  } else if (has(lower(attempt), "cancel")) {
    outcome.kind = Outcome::cancelled;
  } else if (std::regex_match(attempt, match, failed)) {
    outcome.kind = Outcome::failed_zip;
    outcome.zip = std::stoll(match[1].str());
  } else if (std::regex_match(attempt, all)) {
    outcome.kind = Outcome::done;
  } else if (found == "No new media found.") {
    outcome.kind = Outcome::no_new_media;
  } else if (has(found, "critical error")) {
    outcome.kind = Outcome::critical;
  } else if (has(lower(found), "list") && (has(lower(found), "fail") || has(lower(found), "could not"))) {
    outcome.kind = Outcome::listing_failed;
  } else if (has(lower(found), "cancel")) {
    outcome.kind = Outcome::cancelled;
  }
  return outcome;
}

std::string kind_name(Outcome::Kind kind) {
  switch (kind) {
    case Outcome::done:
      return "done";
    case Outcome::failed_zip:
      return "failed zip";
    case Outcome::cancelled:
      return "cancelled";
    case Outcome::no_new_media:
      return "no new media";
    case Outcome::listing_failed:
      return "listing failed";
    case Outcome::sign_in_expired:
      return "sign-in expired";
    case Outcome::critical:
      return "critical error";
    case Outcome::unknown:
      break;
  }
  return "unknown";
}

ChildRun::ChildRun(const std::vector<std::string>& args, const std::vector<std::string>& env,
                   const std::string& cookie) {
  int input[2];
  // Close-on-exec keeps the child from inheriting either end. If no pipe can be made, pid_ stays
  // -1 and started() is false.
  if (::pipe2(input, O_CLOEXEC) != 0) return;
  ChildSetup setup;
  setup.set_env = env;
  // Opened in the child before it runs, while the pipe's end is still open.
  setup.in = "/proc/self/fd/" + std::to_string(input[0]);
  std::vector<std::string> argv = args;
  argv.insert(argv.begin(), std::filesystem::read_symlink("/proc/self/exe").string());
  pid_ = spawn_child(argv, setup);
  ::close(input[0]);
  // The newline ends the getline in run_child.
  const std::string line = cookie + "\n";
  if (pid_ > 0 && ::write(input[1], line.data(), line.size()) != static_cast<ssize_t>(line.size())) kill();
  ::close(input[1]);
}

bool ChildRun::wait_held(std::chrono::milliseconds limit) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (pid_ > 0 && std::chrono::steady_clock::now() < until) {
    int status = 0;
    // WUNTRACED makes a stopped child show up here, and WNOHANG keeps the poll from blocking past
    // the limit. A given stop is reported once, so a second wait for it would run to its limit.
    // After a stop or a timeout pid_ is kept, so kill() still works.
    const pid_t got = ::waitpid(pid_, &status, WNOHANG | WUNTRACED);
    if (got == pid_ && WIFSTOPPED(status)) return true;
    if (got == pid_ || got < 0) {
      pid_ = -1;  // it ended and is reaped
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return false;
}

void ChildRun::kill() {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGKILL);
  int status = 0;
  ::waitpid(pid_, &status, 0);
  // Once reaped, the number may go to another process; forgetting it makes a second kill(), such
  // as the destructor's, do nothing.
  pid_ = -1;
}

int run_child(const std::string& api_url, const std::filesystem::path& data, const Json& request, int hold_at) {
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  hold_folder = request.value("download_path", "");
  // Set before the app is built, so no flush of the run can go uncounted.
  holds_left = hold_at;
  std::string cookie;
  std::getline(std::cin, cookie);
  CloudApp app(api_url, data);
  if (!app.sign_in(cookie)) return 3;
  app.api.start_download(request);
  app.wait_for_end();
  return 0;
}

FolderReport read_folder(const std::filesystem::path& folder) {
  // Not anchored at the end: "3_of_10_Brindlo.zip.part" also gets number 3, and is then judged by
  // whether it reads as a whole zip.
  static const std::regex archive(R"(^([0-9]+)_of_[0-9]+_Brindlo\.zip)");
  FolderReport report;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    FolderFile file;
    file.name = entry.path().filename().string();
    std::smatch match;
    if (std::regex_search(file.name, match, archive)) file.archive_number = std::stoll(match[1].str());
    if (file.archive_number) {
      // Broken archives count towards the highest number too.
      report.highest_archive = std::max(report.highest_archive, *file.archive_number);
      const ZipContents zip = read_zip(entry.path());
      file.whole = entry.is_regular_file() && zip.complete && !zip.names.empty();
      if (file.whole) {
        // The library's file names: the cloud may put entries in a folder or
        // give them a "(n)".
        for (std::string name : zip.names) {
          // Without a slash, npos + 1 wraps to 0 and the whole name is kept.
          name = name.substr(name.find_last_of('/') + 1);
          static const std::regex suffix(R"(\([0-9]+\)(\.[^.]*)?$)");
          // "G0000001(2).JPG" becomes "G0000001.JPG", so copies of one item add up under one name.
          name = std::regex_replace(name, suffix, "$1");
          ++report.entry_counts[name];
          file.entries.push_back(std::move(name));
        }
      }
    }
    // Parsing without exceptions turns broken JSON into a value that is no object, so a
    // half-written file lands in the leftovers.
    const bool own_json = entry.path().extension() == ".json" && file.name[0] != '.' &&
                          Json::parse(read_text(entry.path()), nullptr, false).is_object();
    if (file.name == "gopro_media_cache.json" && own_json) {
      const Json cache = Json::parse(read_text(entry.path()));
      std::vector<std::string> ids;
      for (const auto& item : cache.value("media", Json::array())) ids.push_back(item.value("id", ""));
      report.cached_ids = std::move(ids);
    }
    if (all_digits(file.name, 4) && entry.is_directory()) continue;  // the year/month folders, below
    if (!(file.archive_number ? file.whole : own_json)) report.leftovers.push_back(file.name);
    report.files.push_back(std::move(file));
  }
  for (const auto& month : month_folders(folder)) {
    for (const auto& entry : std::filesystem::directory_iterator(month)) {
      const std::string path = std::filesystem::relative(entry.path(), folder).generic_string();
      if (entry.path().filename().string()[0] == '.' || !entry.is_regular_file()) {
        report.leftovers.push_back(path);
      } else {
        report.unpacked.push_back({path, entry.file_size(), crc_of(entry.path())});
      }
    }
  }
  // Directory order is unspecified, so files are sorted for stable results, as text: "10_of_12"
  // comes before "2_of_12". The other lists keep the order they were found in.
  std::sort(report.files.begin(), report.files.end(),
            [](const FolderFile& a, const FolderFile& b) { return a.name < b.name; });
  return report;
}

}  // namespace brindlo::testing

// The program's flushes bind to this definition rather than the C library's:
// a child run told to hold still stops itself here, where a file it unpacks
// is written but not yet flushed or named, for its parent to kill it there
// whatever the disk's speed.
extern "C" int fdatasync(int fd) {
  using brindlo::testing::holds_left;
  if (holds_left.load() > 0) {
    std::error_code error;
    const auto file = std::filesystem::read_symlink("/proc/self/fd/" + std::to_string(fd), error);
    // Only matching files use up the count, since fetch_sub runs last. With a hold at 2, the first
    // such flush takes it from 2 to 1 and goes on; the second sees 1 and stops the whole process,
    // all threads included. Of threads arriving together, just one can see the 1.
    if (!error && brindlo::testing::unpacking_temporary(file, brindlo::testing::hold_folder) &&
        holds_left.fetch_sub(1) == 1)
      ::raise(SIGSTOP);
  }
  // The raw system call is needed because calling fdatasync by name would come back to this
  // definition.
  return static_cast<int>(::syscall(SYS_fdatasync, fd));
}
