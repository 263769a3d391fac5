/*
 * Turns the page's JSON request into a RunRequest, or throws at the first member it cannot accept.
 * The three counts are required and go through request_integer, while date_filter,
 * archives_at_once and after_download fall back to defaults when absent.
 */
#include "library/run_request.h"

#include <algorithm>
#include <stdexcept>

#include "core/whole_number.h"
#include "library/archive_names.h"
#include "library/parallel_archives.h"

namespace brindlo {
namespace {

// A request member that must be a whole number, given as one or as text.
long long request_integer(const Json& request, const char* key) {
  const auto it = request.find(key);
  if (it == request.end()) throw std::invalid_argument(std::string("the download request lacks ") + key);
  if (const auto number = whole_number(*it)) return *number;
  throw std::invalid_argument(std::string("the download request's ") + key + " is not a whole number");
}

}  // namespace

RunRequest read_run_request(const Json& request) {
  RunRequest read;
  read.folder = request.value("download_path", "");
  // A base_name that is absent or not a string is read as empty text, then cleaned and checked
  // like any other.
  const auto base_member = request.find("base_name");
  read.base =
      clean_base_name(base_member != request.end() && base_member->is_string() ? base_member->get<std::string>() : "");
  read.per_page = request_integer(request, "per_page");
  read.max_zips = request_integer(request, "max_zips");
  read.retries = request_integer(request, "retries");
  if (read.per_page < 0 || read.max_zips < 0) throw std::invalid_argument("per_page and max_zips cannot be negative");
  check_base_name(read.base, 0, 0);
  read.date_filter = request.value("date_filter", Json());
  // A number out of range is pulled in, not refused: 0 gives 1 and 9 gives 4. A value that is no
  // whole number still throws.
  if (request.contains("archives_at_once")) {
    read.archives_at_once =
        static_cast<int>(std::clamp(request_integer(request, "archives_at_once"), 1LL, 1LL * kMaxArchivesAtOnce));
  }
  const auto after = request.find("after_download");
  if (after != request.end() && after->is_string())
    read.after_download = read_after_download(after->get<std::string>());
  return read;
}

}  // namespace brindlo
