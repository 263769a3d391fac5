// fault_matrix [--quick] [--only TEXT] [--verbose]
//
// Every fault the simulated cloud can inject, at every point of a download run
// where it can strike, each run through the real Api. After each faulted run:
// is the final status the right one, is anything half-made left in the
// folder, does the next run start at the right archive and items, and once
// runs are repeated until nothing is new, does every library item sit in
// exactly one archive, or once in the year/month folders, as the runs'
// "After download" says. Prints "name: value" figures; exits 1 when any figure
// but fault_cases is above 0:
//   fault_wrong_status          runs that ended with another outcome than the right one
//   fault_misreported_archives  archives the page was told of that are not whole, or the reverse
//   fault_partials_left         files left in the folder that are no whole archive and no data file,
//                               or unpacked files not whole under their final names
//   fault_next_run_wrong        next runs that did not take the next items under the next number,
//                               or a media cache written where none may be
//   fault_items_missed          library items not where they belong once runs are repeated to the end
//   fault_items_duplicated      ... there more than once
//   fault_useless_retries       requests sent after the sign-in was refused
//   fault_runs_unfinished       runs that did not end in time
#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <iostream>
#include <map>
#include <mutex>
#include <regex>
#include <set>
#include <sstream>
#include <thread>
#include <tuple>
#include <vector>

#include "library/run_loop.h"
#include "net/http.h"
#include "tests/reliability/cloud_run.h"
#include "tests/support/cloud_options.h"
#include "tests/support/temp_dir.h"
#include "tools/devcloud/zip_stream.h"

namespace brindlo::testing {
namespace {

using namespace std::chrono_literals;
using devcloud::CutMode;
using devcloud::Endpoint;
using devcloud::Fault;
using Kind = Outcome::Kind;

// 230 items list as pages of 100, 100 and 30; a run makes three archives of 30.
constexpr std::size_t kItems = 230;
constexpr long long kPerPage = 30;
constexpr long long kMaxZips = 3;
constexpr long long kRetries = 3;
constexpr int kCompletionRuns = 16;
constexpr unsigned kWorkers = 4;

// What happens while the faulted run goes, besides the cloud's faults.
enum class Act {
  none,
  expire_before,            // the sign-in expires before the run starts
  expire_on_first_archive,  // ... as the first archive is asked for
  expire_between,           // ... once the first archive is done
  expire_while_listing,     // ... while page 2 of the listing is on its way
  cancel_on_count,          // cancel during the total-count request
  cancel_while_listing,     // ... while page 2 is on its way
  cancel_in_transfer,       // ... while the second archive streams in
  cancel_in_retry_wait,     // ... in the pause after a failed attempt
  cancel_between,           // ... once the first archive is done
  kill_while_listing,       // the process is killed while page 2 is on its way
  kill_in_transfer,         // ... while the second archive streams in
  kill_in_unpacking,        // ... while a file is unpacked, before it has its name
};

struct Case {
  std::string name;
  std::vector<Fault> faults;
  Act act = Act::none;
  std::vector<Kind> expected;       // any of these
  long long failed_zip = 0;         // for failed_zip
  bool no_cache = false;            // the run must leave no media cache
  long long max_zip_requests = -1;  // a sign-in that has expired is not retried
  bool quick = false;
  int at_once = 1;             // archives the faulted run fetches at once
  std::string after = "keep";  // the runs' "After download"
};

struct Figures {
  int cases = 0;
  int wrong_status = 0;
  int misreported_archives = 0;
  int partials_left = 0;
  int next_run_wrong = 0;
  int items_missed = 0;
  int items_duplicated = 0;
  int useless_retries = 0;
  int unfinished = 0;  // runs that did not end within their limit

  void add(const Figures& o) {
    cases += o.cases;
    wrong_status += o.wrong_status;
    misreported_archives += o.misreported_archives;
    partials_left += o.partials_left;
    next_run_wrong += o.next_run_wrong;
    items_missed += o.items_missed;
    items_duplicated += o.items_duplicated;
    useless_retries += o.useless_retries;
    unfinished += o.unfinished;
  }
};

Fault on_page(Fault f, std::size_t page, std::size_t skip) {
  f.endpoint = Endpoint::media_search;
  f.page = page;
  return f.after(skip).times(1);
}

// The fault kinds, each as a rule for the given endpoint.
struct FaultKind {
  std::string name;
  std::function<Fault(Endpoint)> make;
  bool auth = false;      // says the sign-in is no longer good
  bool harmless = false;  // slows things down, fails nothing
  bool zip_only = false;  // only an archive can carry it
  bool busy = false;      // the cloud's "come back later": an archive waits, spending no attempt
};

std::vector<FaultKind> fault_kinds() {
  auto status = [](int code) { return [code](Endpoint e) { return Fault::status_on(e, code); }; };
  return {
      {"status500", status(500)},
      {"status503", status(503)},
      {"status429", status(429), false, false, false, true},
      {"status404", status(404)},
      {"status401", status(401), true},
      {"status403", status(403), true},
      {"reset", [](Endpoint e) { return Fault::cut(e, e == Endpoint::media_zip ? 16384 : 4096, CutMode::reset); }},
      {"clean_close",
       [](Endpoint e) {
         return Fault::cut(e, e == Endpoint::media_zip ? 16384 : 4096, CutMode::close_without_length);
       }},
      {"short_body",
       [](Endpoint e) { return Fault::cut(e, e == Endpoint::media_zip ? 16384 : 4096, CutMode::close_short); }},
      // Past the client's limits: 3 s for a listing page, 1 s without data in a
      // transfer (seen about once a second).
      {"stall", [](Endpoint e) { return Fault::stall(e, e == Endpoint::media_zip ? 8192 : 0, 4000ms); }},
      {"slow_rate", [](Endpoint e) { return Fault::slow(e, e == Endpoint::media_zip ? 384 * 1024 : 48 * 1024); }, false,
       true},
      {"truncated_zip", [](Endpoint) { return Fault::truncated_zip(); }, false, false, true},
      {"empty_zip", [](Endpoint) { return Fault::empty_archive(); }, false, false, true},
      // Whole archives that differ from what was asked for: the run asks
      // again for what is missing, and matches entries named otherwise.
      {"leaves_out_an_item", [](Endpoint) { return Fault::leave_out(3); }, false, true, true},
      {"entries_in_a_folder", [](Endpoint) { return Fault::in_folder("100GOPRO/"); }, false, true, true},
      {"entries_with_a_suffix", [](Endpoint) { return Fault::suffixed_names(); }, false, true, true},
  };
}

std::vector<Case> all_cases() {
  std::vector<Case> cases;
  for (const FaultKind& kind : fault_kinds()) {
    const std::vector<Kind> listing_fails = kind.auth       ? std::vector<Kind>{Outcome::sign_in_expired}
                                            : kind.harmless ? std::vector<Kind>{Outcome::done}
                                                            : std::vector<Kind>{Outcome::listing_failed};
    const std::vector<Kind> cut_short =
        kind.auth ? std::vector<Kind>{Outcome::sign_in_expired} : std::vector<Kind>{Outcome::done};
    if (!kind.zip_only) {
      // The total-count request is page 1 with one item per page.
      cases.push_back({"count/" + kind.name,
                       {on_page(kind.make(Endpoint::media_search), 1, 0)},
                       Act::none,
                       cut_short,
                       0,
                       kind.auth,
                       kind.auth ? 0 : -1});
      cases.push_back({"page1/" + kind.name,
                       {on_page(kind.make(Endpoint::media_search), 1, 1)},
                       Act::none,
                       listing_fails,
                       0,
                       !kind.harmless,
                       kind.harmless ? -1 : 0});
      cases.push_back({"page2/" + kind.name,
                       {on_page(kind.make(Endpoint::media_search), 2, 0)},
                       Act::none,
                       cut_short,
                       0,
                       false,
                       kind.auth ? 0 : -1});
    }
    // The first attempt of the first archive fails; a retry mends it.
    cases.push_back({"zip_first_attempt/" + kind.name,
                     {kind.make(Endpoint::media_zip).times(1)},
                     Act::none,
                     {kind.auth ? Outcome::sign_in_expired : Outcome::done},
                     0,
                     false,
                     kind.auth ? 1 : -1});
    // Every attempt of the second archive fails, the last one too.
    cases.push_back({"zip_last_attempt/" + kind.name,
                     {kind.make(Endpoint::media_zip).after(1).times(static_cast<int>(kRetries))},
                     Act::none,
                     {kind.auth                    ? Outcome::sign_in_expired
                      : kind.harmless || kind.busy ? Outcome::done
                                                   : Outcome::failed_zip},
                     2,
                     false,
                     kind.auth ? 2 : -1});
  }
  // New uploads or deletions shift page 2 while listing: items listed twice,
  // or never, until the list is refreshed.
  for (const long long shift : {7LL, -7LL}) {
    cases.push_back({std::string("page2/") + (shift > 0 ? "shifted_back" : "shifted_on"),
                     {on_page(Fault::shifted_pages(shift), 2, 0)},
                     Act::none,
                     {Outcome::done}});
  }
  cases.push_back({"expired/before_run", {}, Act::expire_before, {Outcome::sign_in_expired}, 0, true, 0});
  cases.push_back({"expired/while_listing",
                   {on_page(Fault::stall(Endpoint::media_search, 0, 400ms), 2, 0)},
                   Act::expire_while_listing,
                   {Outcome::sign_in_expired},
                   0,
                   false,
                   0});
  cases.push_back({"expired/first_archive", {}, Act::expire_on_first_archive, {Outcome::sign_in_expired}, 0, false, 1});
  cases.push_back({"expired/between_archives", {}, Act::expire_between, {Outcome::sign_in_expired}, 0, false, 2});
  // A cancel while listing finds nothing and caches nothing.
  cases.push_back({"cancel/count",
                   {on_page(Fault::stall(Endpoint::media_search, 0, 400ms), 1, 0)},
                   Act::cancel_on_count,
                   {Outcome::no_new_media, Outcome::cancelled},
                   0,
                   true,
                   0});
  cases.push_back({"cancel/listing",
                   {on_page(Fault::stall(Endpoint::media_search, 0, 400ms), 2, 0)},
                   Act::cancel_while_listing,
                   {Outcome::no_new_media, Outcome::cancelled},
                   0,
                   true,
                   0});
  cases.push_back({"cancel/transfer",
                   {Fault::slow(Endpoint::media_zip, 64 * 1024).after(1).times(1)},
                   Act::cancel_in_transfer,
                   {Outcome::cancelled},
                   0,
                   false,
                   2});
  cases.push_back({"cancel/retry_wait",
                   {Fault::status_on(Endpoint::media_zip, 503).times(1)},
                   Act::cancel_in_retry_wait,
                   {Outcome::cancelled},
                   0,
                   false,
                   1});
  cases.push_back({"cancel/between_archives", {}, Act::cancel_between, {Outcome::cancelled}, 0, false, 1});
  // A killed process cleans nothing up; the next run must.
  cases.push_back({"killed/listing",
                   {on_page(Fault::stall(Endpoint::media_search, 0, 2000ms), 2, 0)},
                   Act::kill_while_listing,
                   {},
                   0,
                   true,
                   -1});
  cases.push_back({"killed/transfer",
                   {Fault::slow(Endpoint::media_zip, 32 * 1024).after(1).times(1)},
                   Act::kill_in_transfer,
                   {},
                   0,
                   false,
                   -1});
  // Three at once, killed once one archive is whole and another streams in.
  cases.push_back({"killed/transfer_three_at_once",
                   {Fault::slow(Endpoint::media_zip, 32 * 1024).after(1).times(1)},
                   Act::kill_in_transfer,
                   {},
                   0,
                   false,
                   -1,
                   false,
                   3});
  // Killed inside the unpacking of a file, zips kept or removed.
  for (const auto& [name, at_once, after] :
       std::vector<std::tuple<std::string, int, std::string>>{{"killed/unpacking", 1, "unpack"},
                                                              {"killed/unpacking_removing_zips", 1, "unpack_remove"},
                                                              {"killed/unpacking_three_at_once", 3, "unpack_remove"}}) {
    Case c{name, {}, Act::kill_in_unpacking, {}, 0, false, -1, false, at_once};
    c.after = after;
    cases.push_back(std::move(c));
  }

  // The quick subset: each place once, and the faults that once lost media.
  const std::set<std::string> quick = {"count/status500",
                                       "page1/reset",
                                       "page2/reset",
                                       "zip_first_attempt/clean_close",
                                       "zip_first_attempt/truncated_zip",
                                       "zip_first_attempt/empty_zip",
                                       "zip_first_attempt/leaves_out_an_item",
                                       "zip_last_attempt/entries_with_a_suffix",
                                       "page2/shifted_back",
                                       "zip_last_attempt/status503",
                                       "zip_last_attempt/status401",
                                       "expired/between_archives",
                                       "cancel/transfer",
                                       "cancel/between_archives",
                                       "killed/transfer",
                                       "killed/transfer_three_at_once",
                                       "killed/unpacking",
                                       "killed/unpacking_three_at_once"};
  for (Case& c : cases) c.quick = quick.count(c.name) > 0;
  return cases;
}

// Polls until the condition holds, the run ends or the limit passes.
template <class Condition>
bool when(CloudApp& app, Condition condition) {
  const auto until = std::chrono::steady_clock::now() + 15s;
  while (std::chrono::steady_clock::now() < until) {
    if (condition()) return true;
    if (app.api.wait_for_download_end(0ms)) return false;
    std::this_thread::sleep_for(2ms);
  }
  return false;
}

class CaseRun {
 public:
  CaseRun(devcloud::Server& cloud, const Case& c) : cloud_(cloud), case_(c) {
    folder_ = temp_ / "media";
    std::filesystem::create_directories(folder_);
    std::filesystem::create_directories(temp_ / "data");
    for (const auto& item : cloud.library().items()) {
      ids_.push_back(item.id);
      filename_of_[item.id] = item.filename;
      item_of_[item.filename] = &item;
    }
  }

  Figures go() {
    Figures f;
    f.cases = 1;
    cloud_.clear_faults();
    const bool killed = case_.act == Act::kill_while_listing || case_.act == Act::kill_in_transfer ||
                        case_.act == Act::kill_in_unpacking;
    if (killed ? !run_killed(f) : !run_faulted(f)) return f;
    if (case_.no_cache && read_folder(folder_).cached_ids) problem(f.next_run_wrong, "a media cache was written");
    check_next_run(read_folder(folder_), f);
    complete(f);
    // What the later runs should have cleared away, or left themselves.
    for (const auto& name : read_folder(folder_).leftovers) {
      if (!reported_.count(name)) problem(f.partials_left, "left behind at the end: " + name);
    }
    return f;
  }

  const std::vector<std::string>& notes() const { return notes_; }

 private:
  // The faulted run in this process; false when it could not be run.
  bool run_faulted(Figures& f) {
    CloudApp app(cloud_.base_url(), temp_ / "data");
    const std::string cookie = cloud_.issue_cookie();
    if (!app.sign_in(cookie)) return problem(f.unfinished, "the sign-in was refused"), false;
    std::vector<int> rules;
    for (const Fault& fault : case_.faults) rules.push_back(cloud_.add_fault(fault));
    const std::uint64_t zips_before = cloud_.request_count(Endpoint::media_zip);
    arm(app, cookie, rules);
    app.api.start_download(request());
    act(app, cookie, rules);
    if (!app.wait_for_end()) return problem(f.unfinished, "the faulted run did not end"), false;
    cloud_.clear_faults();
    app.window->on_script = {};

    check_outcome(read_outcome(app.status()), f);
    const std::uint64_t zips = cloud_.request_count(Endpoint::media_zip) - zips_before;
    if (case_.max_zip_requests >= 0 && zips > static_cast<std::uint64_t>(case_.max_zip_requests)) {
      problem(f.useless_retries, std::to_string(zips) + " archive requests, at most " +
                                     std::to_string(case_.max_zip_requests) + " can succeed");
    }
    const FolderReport after = read_folder(folder_);
    check_reports(app, after, f);
    for (const auto& name : after.leftovers) {
      problem(f.partials_left, "left behind: " + name);
      reported_.insert(name);
    }
    return true;
  }

  // The faulted run in a process of its own, killed with SIGKILL at the
  // case's moment.
  bool run_killed(Figures& f) {
    const std::string cookie = cloud_.issue_cookie();
    std::vector<int> rules;
    for (const Fault& fault : case_.faults) rules.push_back(cloud_.add_fault(fault));
    Json run = request();
    run["archives_at_once"] = case_.at_once;
    // Inside the unpacking: the 40th file, ten into the second archive with
    // one at a time.
    const int hold_at = case_.act == Act::kill_in_unpacking ? 40 : 0;
    ChildRun child({"--child-run", cloud_.base_url(), (temp_ / "data").string(), run.dump(), std::to_string(hold_at)},
                   {}, cookie);
    if (!child.started()) return problem(f.unfinished, "the run's process did not start"), false;
    if (case_.act == Act::kill_in_unpacking) {
      const bool inside = child.wait_held(15s) && temporary_in_month_folders(folder_);
      child.kill();
      if (!inside) return problem(f.unfinished, "the killed run never unpacked"), false;
      // Whatever has its final name is whole: the rest is under temporary
      // names, for the next run to tidy.
      (void)unpacked_counts(read_folder(folder_), f);
      return true;
    }
    const auto until = std::chrono::steady_clock::now() + 15s;
    const auto moment = [&] {
      if (case_.act == Act::kill_while_listing) return cloud_.fault_hits(rules.at(0)) > 0;
      std::error_code error;
      if (case_.at_once == 1) return std::filesystem::file_size(folder_ / "2_of_3_Brindlo.part", error) > 0 && !error;
      // Several at once: the quick archives numbered and in the record (a
      // kill in the record's write is killed_writes' to count), and the slow
      // one still streaming in.
      int recorded = 0;
      const std::string record = read_text(folder_ / "brindlo_archives.json");
      for (const auto& file : read_folder(folder_).files) {
        if (file.archive_number && file.whole && record.find(file.name) != std::string::npos) ++recorded;
      }
      bool streaming = false;
      for (const auto& entry : std::filesystem::directory_iterator(incoming_folder(folder_), error)) {
        streaming = streaming || (entry.path().extension() == ".part" && entry.file_size(error) > 0);
      }
      return recorded == kMaxZips - 1 && streaming;
    };
    while (!moment() && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(2ms);
    const bool in_time = moment();
    child.kill();
    cloud_.clear_faults();
    if (!in_time) return problem(f.unfinished, "the killed run never reached its moment"), false;
    return true;
  }

  // How many whole files of the year/month folders hold each library item
  // (by file name, a suffix set aside); a file under its final name that is
  // not whole counts as left half-written.
  std::map<std::string, int> unpacked_counts(const FolderReport& folder, Figures& f) {
    std::map<std::string, int> counts;
    static const std::regex suffix(R"(_[0-9]+(\.[^.]*)?$)");
    for (const MonthFile& file : folder.unpacked) {
      std::string name = file.path.substr(file.path.find_last_of('/') + 1);
      if (!item_of_.count(name)) name = std::regex_replace(name, suffix, "$1");
      const auto item = item_of_.find(name);
      if (item == item_of_.end() || file.size != item->second->size ||
          file.crc != devcloud::pattern_crc(item->second->phase, item->second->size)) {
        if (reported_.insert(file.path).second)
          problem(f.partials_left, "not whole under its final name: " + file.path);
        continue;
      }
      ++counts[name];
    }
    return counts;
  }

  Json request() const {
    Json r = download_request(folder_, kPerPage, kMaxZips, kRetries);
    r["after_download"] = case_.after;
    return r;
  }

  void problem(int& figure, const std::string& what) {
    ++figure;
    notes_.push_back(what);
  }

  // Acts that fire at an exact point of the run, from the run's own thread.
  void arm(CloudApp& app, const std::string& cookie, const std::vector<int>&) {
    Api& api = app.api;
    devcloud::Server& cloud = cloud_;
    const std::string token = access_token(cookie);
    switch (case_.act) {
      case Act::expire_before:
        cloud.expire_token(token);
        break;
      case Act::expire_on_first_archive:
        app.window->on_script = [&cloud, token](const std::string& script) {
          if (script.rfind("updateProgressBar(0, ", 0) == 0) cloud.expire_token(token);
        };
        break;
      case Act::expire_between:
        app.window->on_script = [&cloud, token](const std::string& script) {
          if (script == "dropBone(1)") cloud.expire_token(token);
        };
        break;
      case Act::cancel_between:
        app.window->on_script = [&api](const std::string& script) {
          if (script == "dropBone(1)") api.cancel_download();
        };
        break;
      default:
        break;
    }
  }

  // Acts that wait for a state the run shows.
  void act(CloudApp& app, const std::string& cookie, const std::vector<int>& rules) {
    const auto found_is = [&app](const char* text) {
      return [&app, text] { return app.status().value("FOUND_STATUS", "") == text; };
    };
    switch (case_.act) {
      case Act::cancel_on_count:
        if (when(app, found_is("Getting total file count..."))) app.api.cancel_download();
        break;
      case Act::cancel_while_listing:
        if (when(app, found_is("Scanning for files... (Page 2 checked)"))) app.api.cancel_download();
        break;
      case Act::expire_while_listing:
        if (when(app, found_is("Scanning for files... (Page 2 checked)"))) cloud_.expire_token(access_token(cookie));
        break;
      case Act::cancel_in_transfer:
        if (when(app, [&] {
              std::error_code error;
              return std::filesystem::file_size(folder_ / "2_of_3_Brindlo.part", error) > 0 && !error;
            })) {
          app.api.cancel_download();
        }
        break;
      case Act::cancel_in_retry_wait:
        if (when(app, [&] { return cloud_.fault_hits(rules.at(0)) > 0; })) {
          std::this_thread::sleep_for(80ms);  // the pause is 250 ms
          app.api.cancel_download();
        }
        break;
      default:
        break;
    }
  }

  void check_outcome(const Outcome& got, Figures& f) {
    bool right = std::find(case_.expected.begin(), case_.expected.end(), got.kind) != case_.expected.end();
    if (got.kind == Outcome::failed_zip && got.zip != case_.failed_zip) right = false;
    if (right) return;
    std::string wanted;
    for (const Kind k : case_.expected) wanted += (wanted.empty() ? "" : " or ") + kind_name(k);
    if (case_.expected.front() == Outcome::failed_zip) wanted += " " + std::to_string(case_.failed_zip);
    std::string seen = kind_name(got.kind);
    if (got.kind == Outcome::failed_zip) seen += " " + std::to_string(got.zip);
    problem(f.wrong_status, "status: wanted " + wanted + ", got " + seen + " (" + got.text + ")");
  }

  // Each archive the page was told of is whole, and each whole one was told.
  void check_reports(CloudApp& app, const FolderReport& folder, Figures& f) {
    std::set<long long> told;
    for (const auto& script : app.window->scripts()) {
      if (script.rfind("dropBone(", 0) == 0) told.insert(std::stoll(script.substr(9)));
    }
    std::set<long long> whole;
    for (const auto& file : folder.files) {
      if (file.archive_number && file.whole) whole.insert(*file.archive_number);
    }
    for (const long long n : told) {
      if (!whole.count(n)) problem(f.misreported_archives, "archive " + std::to_string(n) + " reported, not whole");
    }
    for (const long long n : whole) {
      if (!told.count(n)) problem(f.misreported_archives, "archive " + std::to_string(n) + " whole, never reported");
    }
  }

  // The next run takes the first items not yet in an archive, under the next
  // number.
  void check_next_run(const FolderReport& before, Figures& f) {
    const std::vector<std::string>& list = before.cached_ids && !case_.no_cache ? *before.cached_ids : ids_;
    const auto unpacked_before = unpacked_counts(before, f);
    std::vector<std::string> expected;
    std::set<std::string> taken;  // an id a shifted listing gave twice is taken once
    for (const auto& id : list) {
      if (static_cast<long long>(expected.size()) == kPerPage) break;
      const std::string& name = filename_of_[id];
      if (!before.entry_counts.count(name) && !unpacked_before.count(name) && taken.insert(id).second) {
        expected.push_back(filename_of_[id]);
      }
    }
    CloudApp app(cloud_.base_url(), temp_ / "data");
    if (!app.sign_in(cloud_.issue_cookie())) return problem(f.unfinished, "the next sign-in was refused");
    if (!app.run(request())) return problem(f.unfinished, "the next run did not end");
    const Outcome got = read_outcome(app.status());
    if (expected.empty()) {
      if (got.kind != Outcome::no_new_media) problem(f.next_run_wrong, "next run: nothing was left, got " + got.text);
      return;
    }
    const FolderReport after = read_folder(folder_);
    if (case_.after != "keep") {
      const auto unpacked = unpacked_counts(after, f);
      for (const auto& name : expected) {
        if (!unpacked.count(name)) return problem(f.next_run_wrong, "next run: " + name + " was not unpacked");
      }
    }
    // Removed zips leave nothing to read their numbers from.
    if (case_.after == "unpack_remove") return;
    const long long number = before.highest_archive + 1;
    const auto made = std::find_if(after.files.begin(), after.files.end(),
                                   [&](const FolderFile& file) { return file.archive_number == number; });
    if (made == after.files.end() || !made->whole) {
      return problem(f.next_run_wrong, "next run: no whole archive " + std::to_string(number) + " (" + got.text + ")");
    }
    if (made->entries != expected) {
      problem(f.next_run_wrong, "next run: archive " + std::to_string(number) + " holds other items than the " +
                                    std::to_string(expected.size()) + " next ones");
    }
  }

  // Runs again until nothing is new (refreshing a list cut short once, as the
  // page asks), then counts where each library item ended up.
  void complete(Figures& f) {
    CloudApp app(cloud_.base_url(), temp_ / "data");
    if (!app.sign_in(cloud_.issue_cookie())) return problem(f.unfinished, "the completing sign-in was refused");
    bool refreshed = false;
    for (int i = 0; i < kCompletionRuns; ++i) {
      if (!app.run(request())) return problem(f.unfinished, "a completing run did not end");
      const Outcome got = read_outcome(app.status());
      if (got.kind != Outcome::no_new_media) continue;
      const FolderReport now = read_folder(folder_);
      const bool short_list =
          now.cached_ids && std::set<std::string>(now.cached_ids->begin(), now.cached_ids->end()).size() < ids_.size();
      if (refreshed || !short_list) break;
      app.api.refresh_media_list(folder_.string());
      refreshed = true;
    }
    const FolderReport last = read_folder(folder_);
    const auto unpacked = unpacked_counts(last, f);
    // Once in an archive, once in the folders, or both, as the setting says.
    const bool zipped = case_.after != "unpack_remove";
    const bool unpacking = case_.after != "keep";
    int missed = 0;
    int doubled = 0;
    for (const auto& id : ids_) {
      const auto count = [&](const std::map<std::string, int>& counts) {
        const auto it = counts.find(filename_of_[id]);
        return it == counts.end() ? 0 : it->second;
      };
      const int in_zips = count(last.entry_counts);
      const int in_folders = count(unpacked);
      if ((zipped && in_zips == 0) || (unpacking && in_folders == 0)) ++missed;
      if (in_zips > (zipped ? 1 : 0) || in_folders > (unpacking ? 1 : 0)) ++doubled;
    }
    f.items_missed += missed;
    f.items_duplicated += doubled;
    if (missed > 0) notes_.push_back(std::to_string(missed) + " items not where they belong after the repeated runs");
    if (doubled > 0) notes_.push_back(std::to_string(doubled) + " items more than once in the archives or the folders");
  }

  devcloud::Server& cloud_;
  const Case& case_;
  TempDir temp_{"brindlo-faults-"};
  std::filesystem::path folder_;
  std::vector<std::string> ids_;
  std::map<std::string, std::string> filename_of_;
  std::map<std::string, const devcloud::MediaItem*> item_of_;
  std::vector<std::string> notes_;
  std::set<std::string> reported_;  // leftovers already counted
};

int run_matrix(bool quick, const std::string& only, bool verbose) {
  std::vector<Case> cases;
  for (Case& c : all_cases()) {
    if ((!quick || c.quick) && c.name.find(only) != std::string::npos) cases.push_back(std::move(c));
  }
  std::vector<Figures> figures(cases.size());
  std::vector<std::vector<std::string>> notes(cases.size());
  std::atomic<std::size_t> next{0};
  const auto started = std::chrono::steady_clock::now();
  std::vector<std::thread> workers;
  for (unsigned w = 0; w < std::min<std::size_t>(kWorkers, cases.size()); ++w) {
    workers.emplace_back([&] {
      devcloud::Server cloud(quick_cloud(kItems, 1024, 4096, 11));
      cloud.start();
      for (std::size_t i = next++; i < cases.size(); i = next++) {
        CaseRun run(cloud, cases[i]);
        figures[i] = run.go();
        notes[i] = run.notes();
      }
      cloud.stop();
    });
  }
  for (auto& worker : workers) worker.join();

  Figures total;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    total.add(figures[i]);
    if (notes[i].empty()) {
      if (verbose) std::cerr << "ok   " << cases[i].name << "\n";
      continue;
    }
    std::cerr << "FAIL " << cases[i].name << "\n";
    for (const auto& note : notes[i]) std::cerr << "       " << note << "\n";
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  std::printf("fault_cases: %d\n", total.cases);
  std::printf("fault_wrong_status: %d\n", total.wrong_status);
  std::printf("fault_misreported_archives: %d\n", total.misreported_archives);
  std::printf("fault_partials_left: %d\n", total.partials_left);
  std::printf("fault_next_run_wrong: %d\n", total.next_run_wrong);
  std::printf("fault_items_missed: %d\n", total.items_missed);
  std::printf("fault_items_duplicated: %d\n", total.items_duplicated);
  std::printf("fault_useless_retries: %d\n", total.useless_retries);
  std::printf("fault_runs_unfinished: %d\n", total.unfinished);
  std::printf("fault_matrix_seconds: %.1f\n", seconds);
  const bool clean = total.wrong_status + total.misreported_archives + total.partials_left + total.next_run_wrong +
                         total.items_missed + total.items_duplicated + total.useless_retries + total.unfinished ==
                     0;
  return clean ? 0 : 1;
}

}  // namespace
}  // namespace brindlo::testing

int main(int argc, char** argv) {
  bool quick = false;
  bool verbose = false;
  std::string only;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--child-run" && i + 4 < argc) {
      brindlo::net::global_init();
      return brindlo::testing::run_child(argv[i + 1], argv[i + 2], brindlo::Json::parse(argv[i + 3]),
                                         std::atoi(argv[i + 4]));
    }
    if (arg == "--quick") {
      quick = true;
    } else if (arg == "--verbose") {
      verbose = true;
    } else if (arg == "--only" && i + 1 < argc) {
      only = argv[++i];
    } else {
      std::cerr << "usage: fault_matrix [--quick] [--only TEXT] [--verbose]\n";
      return 2;
    }
  }
  brindlo::net::global_init();
  std::signal(SIGPIPE, SIG_IGN);
  return brindlo::testing::run_matrix(quick, only, verbose);
}
