/*
 * Runs the self-update from the version feed to the start of a checked installer. A feed check
 * records what was offered under its download URL, and a later download looks that offer up, so a
 * URL the feed never named is refused. Installing only checks the file, keeps it as pending and
 * asks the program to close; start_pending_install then starts it. Feed requests and downloads run
 * on worker threads, which share the stop flag, the offers and the page with the caller. The time
 * of the last good feed answer is kept in a file to space out the checks.
 */
#include "update/updater.h"

#include <ctime>
#include <optional>
#include <stdexcept>
#include <thread>
#include <utility>

#include "core/log.h"
#include "core/messages.h"
#include "platform/local_time.h"

namespace brindlo {
namespace {

using std::chrono::system_clock;

// Dates count from 1970-01-01, with no time zone: the check file holds local
// times, and local times are compared as they stand.
long long days_from_civil(long long year, unsigned month, unsigned day) {
  // Years are counted from March, so that a leap day falls at the end of one. 1970-01-01 becomes
  // year 1969 with day_of_year 306, in era 4 with year_of_era 369; day_of_era is 135080, and 4 *
  // 146097 + 135080 - 719468 gives 0.
  year -= month <= 2 ? 1 : 0;
  const long long era = (year >= 0 ? year : year - 399) / 400;
  const auto year_of_era = static_cast<unsigned>(year - era * 400);
  const unsigned day_of_year = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
  const unsigned day_of_era = year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
  return era * 146097 + static_cast<long long>(day_of_era) - 719468;
}

struct LocalTime {
  std::tm fields{};
  long long microseconds = 0;

  // Microseconds since 1970-01-01T00:00:00 of this wall clock.
  long long wall_microseconds() const {
    const long long days = days_from_civil(fields.tm_year + 1900LL, static_cast<unsigned>(fields.tm_mon + 1),
                                           static_cast<unsigned>(fields.tm_mday));
    const long long seconds = ((days * 24 + fields.tm_hour) * 60 + fields.tm_min) * 60LL + fields.tm_sec;
    return seconds * 1000000 + microseconds;
  }
};

LocalTime local_time(system_clock::time_point time) {
  const auto since_epoch = std::chrono::duration_cast<std::chrono::microseconds>(time.time_since_epoch()).count();
  long long seconds = since_epoch / 1000000;
  long long micros = since_epoch % 1000000;
  // Division rounds toward zero, so a time before 1970 leaves a negative remainder. One
  // microsecond before the epoch becomes second -1 and 999999 microseconds, which keeps the
  // fraction within 0 to 999999.
  if (micros < 0) {
    micros += 1000000;
    --seconds;
  }
  const auto t = static_cast<std::time_t>(seconds);
  LocalTime local;
  local.fields = platform::local_time(t);
  local.microseconds = micros;
  return local;
}

// Reads exactly `count` digits, or nothing when the text is too short or holds another character.
// Callers ask for six at most, which an int can hold.
std::optional<int> digits(std::string_view text, std::size_t at, std::size_t count) {
  if (at + count > text.size()) return std::nullopt;
  int value = 0;
  for (std::size_t i = at; i < at + count; ++i) {
    if (text[i] < '0' || text[i] > '9') return std::nullopt;
    value = value * 10 + (text[i] - '0');
  }
  return value;
}

// YYYY-MM-DD, optionally followed by THH:MM:SS and a fraction of up to six
// digits. Throws std::invalid_argument for anything else.
LocalTime parse_check_time(std::string_view text) {
  const auto bad = [&]() -> std::invalid_argument {
    return std::invalid_argument("Invalid isoformat string: '" + std::string(text) + "'");
  };
  const auto year = digits(text, 0, 4), month = digits(text, 5, 2), day = digits(text, 8, 2);
  // The separators are read only after the day was found at positions 8 and 9, so the text is
  // known to have at least ten characters.
  if (!year || !month || !day || text[4] != '-' || text[7] != '-') throw bad();
  LocalTime t;
  t.fields.tm_year = *year - 1900;
  t.fields.tm_mon = *month - 1;
  t.fields.tm_mday = *day;
  if (text.size() > 10) {
    const auto hour = digits(text, 11, 2), minute = digits(text, 14, 2), second = digits(text, 17, 2);
    if (text[10] != 'T' || !hour || !minute || !second || text[13] != ':' || text[16] != ':') throw bad();
    t.fields.tm_hour = *hour;
    t.fields.tm_min = *minute;
    t.fields.tm_sec = *second;
    if (text.size() > 19) {
      const std::size_t count = text.size() - 20;
      if (text[19] != '.' || count == 0 || count > 6) throw bad();
      const auto fraction = digits(text, 20, count);
      if (!fraction) throw bad();
      // The fraction is scaled to microseconds by its length: ".5" becomes 500000 and ".000120"
      // becomes 120.
      long long micros = *fraction;
      for (std::size_t i = count; i < 6; ++i) micros *= 10;
      t.microseconds = micros;
    }
  }
  const int month_days[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // The month's range is tested first, because it then serves as an index into month_days.
  if (*month < 1 || *month > 12 || *day < 1 || *day > month_days[*month - 1] || t.fields.tm_hour > 23 ||
      t.fields.tm_min > 59 || t.fields.tm_sec > 59) {
    throw bad();
  }
  return t;
}

// A dotted part as a whole number, kept as its digits so any length compares.
std::optional<std::string> whole_number(std::string_view part) {
  if (part.empty()) return std::nullopt;
  for (const char c : part) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  // Leading zeros go, so that a longer number is always the larger one: "007" becomes "7" and "00"
  // becomes "0".
  const std::size_t first = part.find_first_not_of('0');
  return first == std::string_view::npos ? std::string("0") : std::string(part.substr(first));
}

// Splits at the dots, "2.1.0" into "2", "1" and "0". One part that is not a number spoils the
// whole version, so "2.", "v2.1" and "2.1.0-beta" give nothing.
std::optional<std::vector<std::string>> version_parts(std::string_view version) {
  std::vector<std::string> parts;
  for (;;) {
    const std::size_t dot = version.find('.');
    auto number = whole_number(version.substr(0, dot));
    if (!number) return std::nullopt;
    parts.push_back(std::move(*number));
    if (dot == std::string_view::npos) return parts;
    version.remove_prefix(dot + 1);
  }
}

// The fallback stands in only for an absent member; one present with the wrong type, or null, is
// returned as it is, so callers test the type where it matters.
Json member_or(const Json& feed, const char* key, const Json& fallback) {
  const auto it = feed.find(key);
  return it == feed.end() ? fallback : *it;
}

}  // namespace

// Writes the form that parse_check_time reads back, without a fraction when the microseconds are
// zero.
std::string format_check_time(system_clock::time_point time) {
  const LocalTime local = local_time(time);
  char text[40];
  const std::size_t n = std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &local.fields);
  std::string out(text, n);
  if (local.microseconds != 0) {
    // Room for the dot, six digits and the closing null, which is enough because local_time keeps
    // the microseconds below 1000000.
    char fraction[8];
    std::snprintf(fraction, sizeof fraction, ".%06lld", local.microseconds);
    out += fraction;
  }
  return out;
}

// The installer is built from the members, since `environment` has been moved from by then; they
// have to be initialised before it.
Updater::Updater(UpdateSettings settings, UpdateEnvironment environment, UpdateTiming timing)
    : settings_(std::move(settings)),
      environment_(std::move(environment)),
      timing_(timing),
      installer_({environment_.http, environment_.page, environment_.launcher, environment_.temp_folder,
                  timing_.installer_timeout}) {}

Updater::~Updater() {
  // The flag goes up before the joins, so that running requests and downloads see it through their
  // keep_going and end early. The workers use this object, so they must be joined before its
  // members go away.
  stopping_.store(true);
  std::vector<Worker> workers;
  {
    std::lock_guard lock(workers_.mutex);
    workers = std::move(workers_.running);
  }
  for (auto& worker : workers) worker.thread.join();
}

// Runs `work` on a thread of its own and keeps the thread for joining. `work` has to deal with its
// own errors, because an exception leaving a thread ends the program.
void Updater::start_worker(std::function<void()> work) {
  // Shared between the thread and its entry in the list, as the entry may move or be erased while
  // the thread still runs.
  auto done = std::make_shared<std::atomic<bool>>(false);
  std::thread thread([work = std::move(work), done] {
    work();
    done->store(true);
  });
  // Workers that have ended are joined here, outside the lock.
  std::vector<Worker> ended;
  {
    std::lock_guard lock(workers_.mutex);
    auto& running = workers_.running;
    for (auto it = running.begin(); it != running.end();) {
      if (it->done->load()) {
        ended.push_back(std::move(*it));
        it = running.erase(it);
      } else {
        ++it;
      }
    }
    running.push_back({std::move(thread), std::move(done)});
  }
  // These threads have set their flag as their last step, so the joins are short. Destroying a
  // thread object without joining it would end the program.
  for (auto& worker : ended) worker.thread.join();
}

void Updater::download_update(const std::string& download_url) {
  // The URL is captured by value, because the work outlives this call. The offer is then copied
  // out, so that the long download does not run inside `with`.
  start_worker([this, download_url] {
    const auto offer = offers_.with([&](const auto& offers) -> std::optional<InstallerOffer> {
      const auto it = offers.find(download_url);
      return it == offers.end() ? std::nullopt : std::optional(it->second);
    });
    if (!offer) {
      // Without the feed's offer there is no version its signature must name.
      log::error("Update download error: the version feed did not offer " + download_url);
      environment_.page.onUpdateDownloadError(msg::kUpdateError());
      return;
    }
    installer_.download(download_url, *offer, [this] { return !stopping_.load(); });
  });
}

// Does not start the installer: a good one is left pending, and the program is asked to close.
// When the check fails the page is told why, no close is requested, and an installer already
// pending stays so.
void Updater::install_update(const std::string& installer_path) {
  log::info("Launching installer: " + installer_path);
  const bool asked_before = pending_.with(
      [&](const Pending& pending) { return pending.installer && pending.installer->path == installer_path; });
  // An installer can be checked only once, so asking again for the pending one skips the check and
  // just repeats the close request.
  if (!asked_before) {
    try {
      auto checked = std::make_unique<CheckedInstaller>(
          installer_.check(installer_path, settings_.public_key, settings_.app_version));
      const bool run = environment_.running && environment_.running();
      // The newly checked installer replaces an earlier pending one, whose folder is then removed
      // outside `with`. Whether a run was going is stored with it, for start_pending_install to
      // judge the close by.
      std::unique_ptr<CheckedInstaller> dropped = pending_.with([&](Pending& pending) {
        auto earlier = std::exchange(pending.installer, std::move(checked));
        pending.during_run = run;
        return earlier;
      });
      if (dropped) Installer::discard(*dropped);
    } catch (const std::exception& error) {
      log::error(std::string("Failed to launch installer: ") + error.what());
      environment_.page.onUpdateDownloadError(msg::kInstallFailed(error.what()));
      return;
    }
  }
  if (environment_.request_close) environment_.request_close();
}

// Meant for the time of closing. Returns false only when starting the installer failed; with
// nothing pending, or with an installer discarded, the answer is true.
bool Updater::start_pending_install(bool stopping_run) {
  // Taking the pending installer out first means that it is started or discarded once, and a
  // second call finds nothing.
  auto pending = pending_.with([](Pending& p) { return std::exchange(p, Pending{}); });
  if (!pending.installer) return true;
  if (pending.during_run && !stopping_run) {
    // The user kept the run going then; this close is another one.
    log::info("The checked installer is not started: the download run was kept.");
    Installer::discard(*pending.installer);
    return true;
  }
  try {
    installer_.start(*pending.installer);
    return true;
  } catch (const std::exception& error) {
    log::error(std::string("Failed to launch installer: ") + error.what());
    environment_.page.onUpdateDownloadError(msg::kInstallFailed(error.what()));
    return false;
  }
}

std::filesystem::path Updater::check_file() const { return environment_.data_folder / "last_update_check.json"; }

// True only when `latest` is strictly newer. Parts compare as numbers, so "2.9" is older than
// "2.10", and missing parts count as zero, so "2.1" equals "2.1.0". A version that cannot be read
// is never newer.
bool Updater::_compare_versions(std::string_view current, std::string_view latest) {
  auto a = version_parts(current);
  auto b = version_parts(latest);
  if (!a || !b) return false;
  const std::size_t length = std::max(a->size(), b->size());
  a->resize(length, "0");
  b->resize(length, "0");
  for (std::size_t i = 0; i < length; ++i) {
    const std::string& x = (*a)[i];
    const std::string& y = (*b)[i];
    // Without leading zeros, more digits mean a larger number; with equal lengths, text order is
    // number order.
    if (x.size() != y.size()) return y.size() > x.size();
    if (x != y) return y > x;
  }
  return false;
}

// Doubt leads to a check: a missing file, an unreadable one or a malformed time all give true.
bool Updater::_should_check_for_updates() const {
  // Taking an error code keeps `exists` from throwing; on an error it answers false, and the check
  // goes ahead.
  std::error_code missing;
  if (!std::filesystem::exists(check_file(), missing)) return true;
  try {
    const Json data = read_json_file(check_file());
    // A file without the member counts as last checked in 2000.
    const std::string text = data.value("last_check", std::string("2000-01-01"));
    const long long last = parse_check_time(text).wall_microseconds();
    // Both sides are local wall times, so they are subtracted directly, without a time zone.
    const long long now = local_time(environment_.clock()).wall_microseconds();
    constexpr long long kDay = 24LL * 60 * 60 * 1000000;
    const long long difference = now - last;
    // Whole days, rounded down, also before the last check.
    const long long days = difference >= 0 ? difference / kDay : -((-difference + kDay - 1) / kDay);
    return days >= UPDATE_CHECK_INTERVAL_DAYS;
  } catch (const std::exception& error) {
    log::error(std::string("Error reading update check file: ") + error.what());
    return true;
  }
}

// A failed write is only logged, so the update check itself carries on.
void Updater::_save_update_check_time() const {
  try {
    write_json_file(check_file(), Json::object({{"last_check", format_check_time(environment_.clock())}}));
  } catch (const std::exception& error) {
    log::error(std::string("Error saving update check time: ") + error.what());
  }
}

// `force` passes over the waiting interval only; the feed URL and the public key are needed either
// way.
void Updater::check_for_updates(bool force) {
  if (settings_.version_check_url.empty()) {
    log::info("No VERSION_CHECK_URL configured");
    return;
  }
  if (settings_.public_key.empty()) {
    // Nothing could be installed: nothing is offered.
    log::info("No UPDATE_PUBLIC_KEY configured");
    return;
  }
  if (!force && !_should_check_for_updates()) {
    log::info("Skipping update check - checked recently");
    return;
  }
  start_worker([this] { _check_for_updates_worker(); });
}

// Runs on a worker thread. The page gets an answer for each outcome handled here, with "error" set
// when the feed could not be fetched or read.
void Updater::_check_for_updates_worker() {
  UpdatePage& page = environment_.page;
  try {
    net::Request request;
    request.url = settings_.version_check_url;
    request.timeout = timing_.feed_timeout;
    request.keep_going = [this] { return !stopping_.load(); };
    const net::Response response = environment_.http.send(request);
    if (response.status != 200) {
      log::warning("Update check failed with status " + std::to_string(response.status));
      page.onUpdateCheckComplete(Json::object({{"available", false}, {"error", true}}));
      return;
    }
    const Json feed = Json::parse(response.body);
    if (!feed.is_object()) throw std::runtime_error("the version feed is not a JSON object");
    // The time is saved only once the feed has proved to be a JSON object, so a failed request or
    // a broken answer does not put off the next check.
    _save_update_check_time();
    // A feed without a version counts as 0.0.0, which is newer than no version, so nothing is
    // announced.
    const Json latest = member_or(feed, "latest_version", "0.0.0");
    const Json download_url = member_or(feed, "download_url", "");
    // The offer is stored before the page hears of the update, so that a download requested
    // straight from the callback finds it. It is stored even when the version is not newer;
    // Installer::check compares the version again.
    if (latest.is_string() && download_url.is_string()) {
      InstallerOffer offer;
      offer.version = latest.get<std::string>();
      const auto signature = feed.find("signature_url");
      offer.signature_url = signature != feed.end() && signature->is_string()
                                ? signature->get<std::string>()
                                : default_signature_url(download_url.get_ref<const std::string&>());
      // A size that is missing, zero, negative or not an integer leaves the default limit. A
      // usable one replaces it, whether smaller or larger.
      if (const Json size = member_or(feed, "size", nullptr); size.is_number_integer() && size.get<long long>() > 0) {
        offer.max_bytes = size.get<std::uint64_t>();
      }
      offers_.with([&](auto& offers) { offers[download_url.get<std::string>()] = std::move(offer); });
    }
    if (latest.is_string() && _compare_versions(settings_.app_version, latest.get<std::string>())) {
      Json info = Json::object();
      info["available"] = true;
      info["current_version"] = settings_.app_version;
      info["latest_version"] = latest;
      info["download_url"] = download_url;
      info["release_notes"] = member_or(feed, "release_notes", "");
      info["download_size_mb"] = member_or(feed, "download_size_mb", 0);
      info["update_required"] = member_or(feed, "update_required", false);
      page.onUpdateCheckComplete(info);
    } else {
      page.onUpdateCheckComplete(Json::object({{"available", false}}));
    }
  } catch (const std::exception& error) {
    log::error(std::string("Error checking for updates: ") + error.what());
    page.onUpdateCheckComplete(Json::object({{"available", false}, {"error", true}}));
  }
}

}  // namespace brindlo
