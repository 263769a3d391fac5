#include "tests/reliability/cloud_run.h"

#include <algorithm>
#include <cctype>
#include <regex>

#include "tests/support/bridge_harness.h"
#include "tests/support/temp_dir.h"
#include "tests/support/zip_reader.h"

namespace brindlo::testing {
namespace {

using namespace std::chrono_literals;

constexpr auto kRunLimit = 60s;

std::string lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

bool has(const std::string& text, const char* part) { return text.find(part) != std::string::npos; }

Config cloud_config(const std::string& api_url) {
  Config config = test_config();
  config.gopro_api_url = api_url;
  return config;
}

}  // namespace

Timing quick_timing() {
  Timing timing;
  // Long enough that a loaded machine (or TSan) never trips them on a healthy
  // request; the faults that should trip them go well past.
  timing.gopro_metadata_timeout = 3s;
  timing.archive_stall_limit = 1s;
  timing.gopro_retry_wait = 250ms;
  timing.gopro_busy_wait_limit = 250ms;
  timing.clipboard_limit = 3s;
  return timing;
}

CloudApp::CloudApp(const std::string& api_url, const std::filesystem::path& data, Tuning tuning)
    : api(cloud_config(api_url), Paths{"/nonexistent/base", data},
          Services{toolkit, desktop, os.credentials, os.protector, os.launcher}, std::move(tuning)) {
  api.attach_main_window(window);
}

bool CloudApp::sign_in(const std::string& cookie) {
  toolkit.clipboard = cookie;
  api.get_clipboard_cookie();
  const auto scripts = window->scripts();
  return !scripts.empty() && scripts.back() == "onAuthSuccess()";
}

bool CloudApp::run(const Json& request) {
  api.start_download(request);
  return wait_for_end();
}

bool CloudApp::wait_for_end() { return api.wait_for_download_end(kRunLimit); }

std::string access_token(const std::string& cookie) {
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

FolderReport read_folder(const std::filesystem::path& folder) {
  static const std::regex archive(R"(^([0-9]+)_of_[0-9]+_Brindlo\.zip)");
  FolderReport report;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    FolderFile file;
    file.name = entry.path().filename().string();
    std::smatch match;
    if (std::regex_search(file.name, match, archive)) file.archive_number = std::stoll(match[1].str());
    if (file.archive_number) {
      report.highest_archive = std::max(report.highest_archive, *file.archive_number);
      const ZipContents zip = read_zip(entry.path());
      file.whole = entry.is_regular_file() && zip.complete && !zip.names.empty();
      if (file.whole) {
        // The library's file names: the cloud may put entries in a folder or
        // give them a "(n)".
        for (std::string name : zip.names) {
          name = name.substr(name.find_last_of('/') + 1);
          static const std::regex suffix(R"(\([0-9]+\)(\.[^.]*)?$)");
          name = std::regex_replace(name, suffix, "$1");
          ++report.entry_counts[name];
          file.entries.push_back(std::move(name));
        }
      }
    }
    const bool own_json = entry.path().extension() == ".json" && file.name[0] != '.' &&
                          Json::parse(read_text(entry.path()), nullptr, false).is_object();
    if (file.name == "gopro_media_cache.json" && own_json) {
      const Json cache = Json::parse(read_text(entry.path()));
      std::vector<std::string> ids;
      for (const auto& item : cache.value("media", Json::array())) ids.push_back(item.value("id", ""));
      report.cached_ids = std::move(ids);
    }
    if (!(file.archive_number ? file.whole : own_json)) report.leftovers.push_back(file.name);
    report.files.push_back(std::move(file));
  }
  std::sort(report.files.begin(), report.files.end(),
            [](const FolderFile& a, const FolderFile& b) { return a.name < b.name; });
  return report;
}

}  // namespace brindlo::testing
