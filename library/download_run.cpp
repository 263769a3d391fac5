#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <exception>
#include <optional>
#include <stdexcept>
#include <system_error>
#include <unordered_set>
#include <utility>
#include <vector>

#include "core/log.h"
#include "core/messages.h"
#include "core/whole_number.h"
#include "library/archive_record.h"
#include "library/download_run.h"
#include "library/in_flight.h"
#include "library/parallel_archives.h"
#include "library/run_request.h"
#include "platform/files.h"

namespace brindlo {

namespace {

// A request member that must be a whole number, given as one or as text.
long long request_integer(const Json& request, const char* key) {
  const auto it = request.find(key);
  if (it == request.end()) throw std::invalid_argument(std::string("the download request lacks ") + key);
  if (const auto number = whole_number(*it)) return *number;
  throw std::invalid_argument(std::string("the download request's ") + key + " is not a whole number");
}

std::string clean_base_name(const std::string& base) {
  std::string clean;
  for (const char c : base) {
    if (c == ' ') {
      clean += '_';
    } else if (std::strchr("\\/*?:\"<>|", c) == nullptr || c == '\0') {
      clean += c;
    }
  }
  return clean;
}

std::string archive_name(const std::string& base, long long number, long long count) {
  const std::string tail = std::to_string(number) + "_of_" + std::to_string(count) + "_Brindlo.zip";
  return base.empty() ? tail : base + "_" + tail;
}

// A base name the run refuses; what() is the text the page shows.
// Says why in the page's words.
struct BaseNameRefused : std::invalid_argument {
  explicit BaseNameRefused(Message said) : std::invalid_argument(said.text), message(std::move(said)) {}
  Message message;
};

// After cleaning, a base name can still be no file name at all.
void check_base_name(const std::string& base, long long highest, long long count) {
  for (const char c : base) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
      throw BaseNameRefused(msg::kBaseUnusable());
    }
  }
  if (base == "." || base == "..") throw BaseNameRefused(msg::kBaseUnusable());
  if (base.size() > kMaxBaseNameBytes) throw BaseNameRefused(msg::kBaseTooLong());
  // The partial name is the longer one.
  if (GoProPlus::partial_path(archive_name(base, highest, count)).string().size() > platform::max_file_name_length()) {
    throw BaseNameRefused(msg::kBaseTooLong());
  }
}

// The archive number a name carries after the base, when it is one of ours.
std::optional<long long> archive_number(const std::string& name, const std::string& base) {
  size_t at = 0;
  if (!base.empty()) {
    if (name.compare(0, base.size(), base) != 0 || name.size() <= base.size() || name[base.size()] != '_') {
      return std::nullopt;
    }
    at = base.size() + 1;
  }
  const auto digit_run = [&](size_t& pos) {
    const size_t start = pos;
    while (pos < name.size() && name[pos] >= '0' && name[pos] <= '9') ++pos;
    return pos > start;
  };
  const size_t number_start = at;
  if (!digit_run(at)) return std::nullopt;
  const size_t number_end = at;
  if (name.compare(at, 4, "_of_") != 0) return std::nullopt;
  at += 4;
  if (!digit_run(at) || name.compare(at, 12, "_Brindlo.zip") != 0) return std::nullopt;
  const std::string digits = name.substr(number_start, number_end - number_start);
  errno = 0;
  const long long number = std::strtoll(digits.c_str(), nullptr, 10);
  return errno == ERANGE ? LLONG_MAX : number;
}

// "..._{n}_of_{count}_Brindlo.part" or "{n}_of_{count}_Brindlo.part": an
// archive of ours that never became whole, whatever its base.
bool is_partial_archive(const std::string& name) {
  const std::string tail = GoProPlus::partial_path("_Brindlo.zip").string();
  if (name.size() <= tail.size() || name.compare(name.size() - tail.size(), tail.size(), tail) != 0) return false;
  size_t end = name.size() - tail.size();
  const auto digits_back = [&](size_t& at) {
    const size_t from = at;
    while (at > 0 && name[at - 1] >= '0' && name[at - 1] <= '9') --at;
    return at < from;
  };
  if (!digits_back(end) || end < 4 || name.compare(end - 4, 4, "_of_") != 0) return false;
  end -= 4;
  if (!digits_back(end)) return false;
  return end == 0 || name[end - 1] == '_';
}

// A listing that failed in a way of its own, in the words the page shows;
// false for any other failure.
bool told_listing_failure(const std::exception& error, StatusSink& status) {
  const bool expired = dynamic_cast<const SignInExpired*>(&error) != nullptr;
  if (!expired && dynamic_cast<const ListingFailed*>(&error) == nullptr) return false;
  log::error(std::string("The media list could not be fetched: ") + error.what());
  status.set("FOUND_STATUS", expired ? msg::kSignInExpired() : msg::kListingFailed());
  return true;
}

// Several archives at once reach the page at most this often.
constexpr std::chrono::milliseconds kInFlightInterval{200};

}  // namespace

void tidy_download_folder(const std::filesystem::path& folder, std::chrono::seconds min_age) {
  // A crash or a power cut can leave a partial archive of gigabytes behind.
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
    const std::string name = entry.path().filename().string();
    if (!is_partial_archive(name)) continue;
    // Another program may be writing one here right now, into its own run.
    if (platform::remove_unless_written(entry.path())) {
      log::info("Removed an unfinished archive: " + name);
    } else {
      log::info("Left an archive another writer holds: " + name);
    }
  }
  const std::string record = archive_record_file(folder).filename().string();
  const std::string cache = media_cache_file(folder).filename().string();
  platform::remove_leftovers_beside(
      folder, [&](std::string_view target) { return target == record || target == cache; }, min_age);
}

RunRequest read_run_request(const Json& request) {
  RunRequest read;
  read.folder = request.value("download_path", "");
  const auto base_member = request.find("base_name");
  read.base =
      clean_base_name(base_member != request.end() && base_member->is_string() ? base_member->get<std::string>() : "");
  read.per_page = request_integer(request, "per_page");
  read.max_zips = request_integer(request, "max_zips");
  read.retries = request_integer(request, "retries");
  if (read.per_page < 0 || read.max_zips < 0) throw std::invalid_argument("per_page and max_zips cannot be negative");
  check_base_name(read.base, 0, 0);
  read.date_filter = request.value("date_filter", Json());
  if (request.contains("archives_at_once")) {
    read.archives_at_once =
        static_cast<int>(std::clamp(request_integer(request, "archives_at_once"), 1LL, 1LL * kMaxArchivesAtOnce));
  }
  const auto after = request.find("after_download");
  if (after != request.end() && after->is_string())
    read.after_download = read_after_download(after->get<std::string>());
  return read;
}

Message critical_error_text() {
  // Release builds write no log, so none is pointed to.
  return log::enabled ? msg::kCriticalSeeLog() : msg::kCritical();
}

std::vector<std::pair<std::string, long long>> archives_in_folder(const std::filesystem::path& folder,
                                                                  const std::string& base) {
  std::vector<std::pair<std::string, long long>> found;
  std::error_code error;
  if (!std::filesystem::exists(folder, error)) return found;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    std::string name = entry.path().filename().string();
    if (const auto number = archive_number(name, base)) found.emplace_back(std::move(name), *number);
  }
  return found;
}

ResumePoint resume_point(const std::filesystem::path& folder, const std::string& base) {
  ResumePoint point;
  for (const auto& [name, number] : archives_in_folder(folder, base)) {
    point.last = std::max(point.last, number);
    point.names.push_back(name);
  }
  // Resumed by what the archives hold; a folder with archives the record
  // does not know (an earlier version's, or the record lost) by their numbers.
  point.record = ArchiveRecord::load(folder);
  if (point.record.covers(point.names)) point.done = point.record.ids_of(point.names);
  return point;
}

long long DownloadRun::_get_last_archive_num(const std::filesystem::path& folder, const std::string& base) const {
  long long highest = 0;
  for (const auto& [name, number] : archives_in_folder(folder, base)) highest = std::max(highest, number);
  return highest;
}

DownloadRun::DownloadRun(const GoProSession& session, RunPage& page, StatusSink& status, const net::HttpClient& http,
                         std::string api_url, RunTiming timing, std::function<void()> between_check_and_claim,
                         std::function<void()> before_thread)
    : session_(session),
      page_(page),
      status_(status),
      http_(http),
      api_url_(std::move(api_url)),
      timing_(std::move(timing)),
      between_check_and_claim_(std::move(between_check_and_claim)),
      before_thread_(std::move(before_thread)),
      catalogue_(status, cancel_flag_, timing_.clock) {}

DownloadRun::~DownloadRun() {
  cancel_flag_.set();
  std::thread run;
  {
    std::lock_guard lock(download_thread_.mutex);
    run = std::move(download_thread_.thread);
  }
  if (run.joinable()) run.join();
}

void DownloadRun::start_download(const Json& request) {
  log::info("start_download called.");
  const bool signed_in = session_.has_sign_in();
  log::info(std::string("GoPro sign-in held: ") + (signed_in ? "yes" : "no"));
  const auto path = request.find("download_path");
  if (path == request.end() || !path->is_string() || path->get_ref<const std::string&>().empty()) {
    page_.showErrorOverlay(msg::kNoFolderTitle(), msg::kNoFolderText());
    return;
  }
  if (!signed_in) {
    page_.showAuthRequiredDialog();
    return;
  }
  // The check and the claim under one lock: two starts at the same moment
  // make one run.
  std::thread last;
  {
    std::lock_guard lock(download_thread_.mutex);
    if (download_thread_.running) return;
    if (between_check_and_claim_) between_check_and_claim_();
    download_thread_.running = true;
    download_thread_.settings = request;
    download_thread_.plan = nullptr;
    // With the claim: a cancel that comes once the start is claimed is this
    // run's, however soon.
    cancel_flag_.clear();
    last = std::move(download_thread_.thread);
  }
  if (last.joinable()) last.join();  // it has ended
  std::string failure;
  try {
    if (before_thread_) before_thread_();
    // Before this call returns, so a poll right after the start sees the
    // reset; and outside the run's lock, so no code holds two locks at once.
    status_.reset();
    std::lock_guard lock(download_thread_.mutex);
    download_thread_.thread = std::thread([this] {
      _download_worker();
      {
        std::lock_guard done(download_thread_.mutex);
        download_thread_.running = false;
      }
      download_thread_.ended.notify_all();
    });
  } catch (const std::exception& error) {
    failure = error.what();
  }
  if (!failure.empty()) {
    // The claim goes with the thread that was not made, or no start would
    // ever run again.
    {
      std::lock_guard lock(download_thread_.mutex);
      download_thread_.running = false;
    }
    download_thread_.ended.notify_all();
    log::error("Cannot start the download run: " + failure);
    status_.set("FOUND_STATUS", critical_error_text());
  }
}

void DownloadRun::refresh_media_list(const std::string& path) {
  if (path.empty()) return;
  if (!session_.has_sign_in()) {
    catalogue_.refresh_media_list(path);
    return;
  }
  {
    std::lock_guard lock(download_thread_.mutex);
    if (download_thread_.running) return;
    download_thread_.running = true;
    download_thread_.plan = nullptr;
  }
  cancel_flag_.clear();
  status_.reset();
  try {
    const GoProPlus client(session_.cookie_string(),
                           GoProLinks{api_url_, http_, timing_, &page_, &status_, &cancel_flag_});
    catalogue_.refresh_media_list(path);
    catalogue_._get_media_and_total_count(client, path, 1, 1, 0, Json(), nullptr);
    if (cancel_flag_.is_set()) status_.reset();
  } catch (const std::exception& error) {
    if (!told_listing_failure(error, status_)) {
      log::error(std::string("The media list could not be refreshed: ") + error.what());
      status_.set("FOUND_STATUS", critical_error_text());
    }
  }
  {
    std::lock_guard lock(download_thread_.mutex);
    download_thread_.running = false;
  }
  download_thread_.ended.notify_all();
}

void DownloadRun::start_download_unauthenticated(const Json&) { page_.showAuthRequiredDialog(); }

Json DownloadRun::settings() const {
  std::lock_guard lock(download_thread_.mutex);
  return download_thread_.settings;
}

bool DownloadRun::running() const {
  std::lock_guard lock(download_thread_.mutex);
  return download_thread_.running;
}

bool DownloadRun::wait_for_end(std::chrono::milliseconds limit) {
  std::thread finished;
  {
    std::unique_lock lock(download_thread_.mutex);
    if (!download_thread_.ended.wait_for(lock, limit, [this] { return !download_thread_.running; })) return false;
    finished = std::move(download_thread_.thread);
  }
  if (finished.joinable()) finished.join();
  return true;
}

void DownloadRun::_download_parallel(const RunRequest& request, const std::vector<MediaItem>& media, long long last,
                                     long long count, ArchiveRecord& record) {
  const std::filesystem::path& folder = request.folder;
  const auto per_page = static_cast<std::size_t>(request.per_page);
  const int retries = static_cast<int>(std::clamp(request.retries, -1LL, 1000000LL));
  const std::string cookie = session_.cookie_string();
  InFlight in_flight(
      [this](const InFlight::Report& r) {
        page_.updateArchivesInFlight(r.archives);
        page_.updateProgressBar(r.percent, megabytes(r.current_bytes),
                                r.total_bytes > 0 ? megabytes(r.total_bytes) : "N/A", megabytes(r.bytes_per_second));
      },
      kInFlightInterval);
  // The largest archives start first, so the last ones to end are small and
  // the streams finish close together; each keeps its number all the same.
  std::vector<long long> order(static_cast<std::size_t>(count));
  std::vector<double> sizes(static_cast<std::size_t>(count) + 1, 0);
  for (std::size_t k = 0; k < media.size(); ++k)
    sizes[k / per_page + 1] += static_cast<double>(std::max(0LL, media[k].file_size));
  for (long long i = 0; i < count; ++i) order[static_cast<std::size_t>(i)] = i + 1;
  std::stable_sort(order.begin(), order.end(), [&](long long a, long long b) {
    return sizes[static_cast<std::size_t>(a)] > sizes[static_cast<std::size_t>(b)];
  });
  std::size_t next_index = 0;
  long long failed = 0;
  long long first_failed = 0;
  ParallelArchives::Hooks hooks;
  hooks.next = [&]() -> std::optional<PlannedArchive> {
    if (next_index >= order.size()) return std::nullopt;
    PlannedArchive a;
    a.index = order[next_index++];
    a.number = last + a.index;
    a.name = archive_name(request.base, a.number, count);
    for (std::size_t k = static_cast<std::size_t>(a.index - 1) * per_page;
         k < std::min(media.size(), static_cast<std::size_t>(a.index) * per_page); ++k) {
      a.ids.push_back(media[k].id);
      a.estimate += static_cast<double>(media[k].file_size);
    }
    a.estimate *= 0.98;
    status_.set("ZIP_NAME_STATUS", a.name);
    return a;
  };
  hooks.fetch = [&](const PlannedArchive& a, const CancelSignal& stop,
                    const std::function<void(std::uint64_t)>& progress) -> FetchedArchive {
    // One client per stream: a client is used by one thread.
    GoProLinks links{api_url_, http_, timing_, &page_, &status_, &stop};
    links.on_bytes = progress;
    const GoProPlus client(cookie, std::move(links));
    try {
      const auto [ok, bytes] = client.download_media_ids(a.ids, folder / a.name, retries, a.estimate);
      if (ok) return {FetchedArchive::End::whole, bytes};
      return {stop.is_set() ? FetchedArchive::End::cancelled : FetchedArchive::End::failed, 0};
    } catch (const SignInExpired&) {
      return {FetchedArchive::End::sign_in, 0};
    } catch (const std::system_error& error) {
      if (!platform::is_disk_full(error.code())) throw;
      log::error(std::string("Disk full: ") + error.what());
      return {FetchedArchive::End::disk_full, 0};
    }
  };
  hooks.began = [&](const PlannedArchive& a) { in_flight.begin(a.number, a.estimate); };
  hooks.ended = [&](const PlannedArchive& a) { in_flight.end(a.number); };
  hooks.progress = [&](const PlannedArchive& a, std::uint64_t bytes) { in_flight.update(a.number, bytes); };
  long long disk_full_zip = 0;
  hooks.finished = [&](const PlannedArchive& a, const FetchedArchive& fetched) {
    switch (fetched.end) {
      case FetchedArchive::End::whole:
        try {
          record.add(a.name, a.ids);
        } catch (const std::system_error& error) {
          // Other streams filled the disk. An archive the record does not
          // hold goes, so the folder says no more than the record.
          if (!platform::is_disk_full(error.code())) throw;
          log::error(std::string("Disk full: ") + error.what());
          platform::remove_file(folder / a.name);
          if (disk_full_zip == 0) disk_full_zip = a.index;
          return false;
        }
        status_.set("ATTEMPT_STATUS", msg::kZipDone(a.index, count));
        page_.dropBone(a.number);
        break;
      case FetchedArchive::End::failed:
        // The others go on; its media stay unrecorded, so the next run takes them.
        ++failed;
        if (first_failed == 0) first_failed = a.index;
        break;
      case FetchedArchive::End::disk_full:
        if (disk_full_zip == 0) disk_full_zip = a.index;
        break;
      default:
        break;
    }
    return true;
  };
  hooks.free_space = [&] { return platform::free_space(folder); };
  const auto outcome = ParallelArchives(request.archives_at_once, cancel_flag_, std::move(hooks)).run();
  switch (outcome.stop) {
    case ParallelArchives::Stop::cancelled:
      status_.set("ATTEMPT_STATUS", msg::kCanceled());
      return;
    case ParallelArchives::Stop::sign_in:
      status_.set("ATTEMPT_STATUS", msg::kSignInExpired());
      return;
    case ParallelArchives::Stop::by_caller:
      if (disk_full_zip == 0) break;
      [[fallthrough]];
    case ParallelArchives::Stop::disk_full:
      status_.set("ATTEMPT_STATUS", msg::kDiskFull(disk_full_zip));
      return;
    case ParallelArchives::Stop::no_room:
      status_.set("ATTEMPT_STATUS",
                  msg::kNoSpace(outcome.no_room->index, megabytes(outcome.no_room->estimate), megabytes(outcome.free)));
      return;
    case ParallelArchives::Stop::done:
      break;
  }
  if (failed > 0) {
    status_.set("ATTEMPT_STATUS", msg::kZipFailed(first_failed));
    return;
  }
  status_.set("ATTEMPT_STATUS", msg::kAllDone(count));
}

void DownloadRun::_download_worker() {
  // Where the run was, for the log when it fails.
  std::string stage = "reading the download request";
  std::filesystem::path run_folder;
  try {
    const GoProPlus client(session_.cookie_string(),
                           GoProLinks{api_url_, http_, timing_, &page_, &status_, &cancel_flag_});
    const RunRequest request = read_run_request(settings());
    const std::filesystem::path& folder = request.folder;
    // A folder missing from the start is no unplugged disk.
    std::error_code absent;
    if (std::filesystem::is_directory(folder, absent)) run_folder = folder;
    const std::string& base = request.base;
    const long long per_page = request.per_page;
    const long long retries = request.retries;

    stage = "scanning the download folder";
    ResumePoint point = resume_point(folder, base);
    ArchiveRecord& record = point.record;
    const long long last = point.last;
    if (last == LLONG_MAX) throw std::invalid_argument("archive numbers are used up");
    tidy_download_folder(folder, timing_.leftover_age);
    if (!point.done)
      log::info("Not every archive in the folder is recorded; the run goes on after the highest number.");
    stage = "getting the media list";
    const auto [media, total] = catalogue_._get_media_and_total_count(
        client, folder, per_page, last + 1, request.max_zips, request.date_filter, point.done ? &*point.done : nullptr);
    (void)total;
    if (cancel_flag_.is_set() || media.empty()) {
      status_.set("FOUND_STATUS", msg::kNoMedia());
      if (cancel_flag_.is_set()) status_.set("ATTEMPT_STATUS", msg::kCanceled());
      return;
    }
    if (per_page <= 0) throw std::invalid_argument("per_page must be at least 1 to cut batches");

    const auto items = static_cast<long long>(media.size());
    const long long count = (items + per_page - 1) / per_page;
    if (last > LLONG_MAX - count) throw std::invalid_argument("archive numbers are used up");
    check_base_name(base, last + count, count);
    {
      std::lock_guard lock(download_thread_.mutex);
      download_thread_.plan = describe_plan(media, per_page, last);
      download_thread_.plan["running"] = true;
    }
    status_.set("FOUND_STATUS", msg::kFound(items, count));
    if (request.archives_at_once > 1) {
      stage = "downloading archives at once";
      _download_parallel(request, media, last, count, record);
      return;
    }
    for (long long i = 1; i <= count; ++i) {
      if (cancel_flag_.is_set()) {
        status_.set("ATTEMPT_STATUS", msg::kCanceled());
        return;
      }
      std::vector<std::string> ids;
      double size = 0;
      for (long long k = (i - 1) * per_page; k < std::min(items, i * per_page); ++k) {
        const MediaItem& item = media[static_cast<size_t>(k)];
        ids.push_back(item.id);
        size += static_cast<double>(item.file_size);
      }
      const long long number = last + i;
      stage = "downloading zip " + std::to_string(i) + " of " + std::to_string(count);
      const std::string name = archive_name(base, number, count);
      status_.set("ZIP_NAME_STATUS", name);
      const double estimate = 0.98 * size;
      const auto room = static_cast<double>(platform::free_space(folder));
      if (estimate > room) {
        status_.set("ATTEMPT_STATUS", msg::kNoSpace(i, megabytes(estimate), megabytes(room)));
        return;
      }
      bool ok = false;
      try {
        ok = client
                 .download_media_ids(ids, folder / name, static_cast<int>(std::clamp(retries, -1LL, 1000000LL)),
                                     estimate)
                 .first;
      } catch (const SignInExpired&) {
        status_.set("ATTEMPT_STATUS", msg::kSignInExpired());
        return;
      } catch (const std::system_error& error) {
        if (!platform::is_disk_full(error.code())) throw;
        log::error(std::string("Disk full: ") + error.what());
        status_.set("ATTEMPT_STATUS", msg::kDiskFull(i));
        return;
      }
      if (!ok) {
        status_.set("ATTEMPT_STATUS", cancel_flag_.is_set() ? msg::kCanceled() : msg::kZipFailed(i));
        return;
      }
      stage = "recording zip " + std::to_string(i) + " of " + std::to_string(count);
      record.add(name, ids);
      status_.set("ATTEMPT_STATUS", msg::kZipDone(i, count));
      page_.dropBone(number);
    }
    if (!cancel_flag_.is_set()) {
      status_.set("ATTEMPT_STATUS", msg::kAllDone(count));
    }
  } catch (const BaseNameRefused& error) {
    log::warning(std::string("The base name was refused: ") + error.what());
    status_.set("FOUND_STATUS", error.message);
  } catch (const std::exception& error) {
    if (told_listing_failure(error, status_)) return;
    std::error_code gone;
    if (!run_folder.empty() && !std::filesystem::is_directory(run_folder, gone)) {
      // An unplugged disk: the archives made so far stay as they are.
      log::error(std::string("The download folder has gone: ") + error.what());
      status_.set("FOUND_STATUS", msg::kFolderGone(run_folder.string()));
      return;
    }
    log::error(std::string("A critical error occurred: ") + error.what());
    log::error("Trace: the run failed while " + stage);
    status_.set("FOUND_STATUS", critical_error_text());
  }
}

}  // namespace brindlo
