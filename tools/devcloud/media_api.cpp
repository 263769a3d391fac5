/*
 * Serves the cloud's user, search and zip download routes. A handler checks the session cookie,
 * then its parameters, and only then asks the fault book for an outcome, so a request refused by
 * those checks never reaches it. The outcome is either an error status, answered without the body,
 * or a plan that shapes the body as it is sent. An archive also needs a place from the zip gate,
 * which is handed on to the body source.
 */
#include "tools/devcloud/media_api.h"

#include "tools/devcloud/zip_stream.h"

#include <nlohmann/json.hpp>

#include <charconv>
#include <unordered_map>
#include <unordered_set>

namespace devcloud {
namespace {

constexpr std::size_t kDefaultPerPage = 30;
constexpr std::size_t kMaxPerPage = 10000;

// Retry-After goes out with a 429 only; a caller that passes no delay, such as answer(), announces
// one second.
void answer_error(httplib::Response& res, int status, std::string_view message,
                  std::chrono::seconds retry_after = std::chrono::seconds{1}) {
  res.status = status;
  if (status == 429) res.set_header("Retry-After", std::to_string(retry_after.count()));
  res.set_content(nlohmann::json{{"status", status}, {"error", message}}.dump(), kJson);
}

bool authorized(const ServiceContext& c, const httplib::Request& req) {
  std::vector<std::string> cookies;
  const std::size_t n = req.get_header_value_count("Cookie");
  for (std::size_t i = 0; i < n; ++i) cookies.push_back(req.get_header_value("Cookie", i));
  return c.sessions.authorized(cookies);
}

// An absent parameter gives the fallback, but a present one must be a number to its last
// character. "30x" stops early, "" and "-1" do not parse, and a value too big for size_t sets ec;
// these give nullopt, which the search route answers with a 400.
std::optional<std::size_t> number_param(const httplib::Request& req, const char* name, std::size_t fallback) {
  if (!req.has_param(name)) return fallback;
  const std::string text = req.get_param_value(name);
  std::size_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// Answers a status fault, or sends the body with the plan's faults.
void answer(ServiceContext& c, const httplib::Request& req, httplib::Response& res, const FaultOutcome& fault,
            std::shared_ptr<const ByteSource> body, const std::string& content_type) {
  if (fault.status != 0) {
    answer_error(res, fault.status, "injected fault");
    return;
  }
  res.status = 200;
  send_body(req, res, std::move(body), content_type, fault.plan, c.lifeline, c.limits);
}

void answer_json(ServiceContext& c, const httplib::Request& req, httplib::Response& res, const FaultOutcome& fault,
                 std::string body) {
  // With nothing to inject, the body goes out through set_content; otherwise it becomes a source,
  // so that answer() can apply the status or the plan.
  if (fault.status == 0 && fault.plan.plain()) {
    res.status = 200;
    res.set_content(body, kJson);
    return;
  }
  answer(c, req, res, fault, std::make_shared<StringSource>(std::move(body)), kJson);
}

// "GX010001.MP4" -> "GX010001(1).MP4"
std::string suffixed(const std::string& name, int n) {
  const std::size_t dot = name.rfind('.');
  const std::string mark = "(" + std::to_string(n) + ")";
  return dot == std::string::npos ? name + mark : name.substr(0, dot) + mark + name.substr(dot);
}

// Entry names as the cloud gives them: a second file of one name gets a
// suffix; faults leave an item out or rename the entries.
void name_entries(std::vector<ZipFile>& files, const ContentPlan& content) {
  // omit counts from 1: 1 drops the first file, 0 drops none, and a number past the end is
  // ignored. Dropping comes before numbering, so a dropped file uses up no suffix.
  if (content.omit != 0 && content.omit <= files.size()) {
    files.erase(files.begin() + static_cast<std::ptrdiff_t>(content.omit - 1));
  }
  std::unordered_map<std::string, int> seen;
  for (ZipFile& file : files) {
    // Counts under the name as it was before renaming. Two files "A.MP4" get n = 0 and 1, so the
    // second becomes "A(1).MP4"; with suffix_names they get 1 and 2, so both are renamed.
    const int n = seen[file.name]++ + (content.suffix_names ? 1 : 0);
    if (n > 0) file.name = suffixed(file.name, n);
    file.name = content.entry_prefix + file.name;
  }
}

}  // namespace

void register_media_api(Router& router, ServiceContext& context) {
  ServiceContext* c = &context;

  router.get("/media/user", Endpoint::media_user, [c](const httplib::Request& req, httplib::Response& res) {
    if (!authorized(*c, req)) return answer_error(res, 401, "unauthorized");
    const FaultOutcome fault = c->faults.take(Endpoint::media_user, std::nullopt);
    const nlohmann::json body = {{"id", c->sessions.user_id()}, {"media_count", c->library.items().size()}};
    answer_json(*c, req, res, fault, body.dump());
  });

  router.get("/media/search", Endpoint::media_search, [c](const httplib::Request& req, httplib::Response& res) {
    if (!authorized(*c, req)) return answer_error(res, 401, "unauthorized");
    const auto per_page = number_param(req, "per_page", kDefaultPerPage);
    const auto page = number_param(req, "page", 1);
    if (!per_page || *per_page == 0 || *per_page > kMaxPerPage) return answer_error(res, 400, "bad per_page");
    if (!page || *page == 0) return answer_error(res, 400, "bad page");
    const unsigned fields = req.has_param("fields") ? parse_fields(req.get_param_value("fields")) : all_fields;
    const FaultOutcome fault = c->faults.take(Endpoint::media_search, *page);
    answer_json(*c, req, res, fault, c->library.page_json(*per_page, *page, fields, fault.content.page_shift));
  });

  router.get("/media/x/zip/source", Endpoint::media_zip, [c](const httplib::Request& req, httplib::Response& res) {
    if (!authorized(*c, req)) return answer_error(res, 401, "unauthorized");
    const std::string ids_text = req.get_param_value("ids");
    std::string_view ids = ids_text;
    std::vector<ZipFile> files;
    // Holds views into ids_text, which must stay unchanged during the loop. For "7,,9,7" the loop
    // takes 7 and 9: empty and repeated ids are skipped, while one unknown id fails the whole
    // request.
    std::unordered_set<std::string_view> seen;
    while (!ids.empty()) {
      const std::size_t comma = ids.find(',');
      const std::string_view id = ids.substr(0, comma);
      ids = comma == std::string_view::npos ? std::string_view{} : ids.substr(comma + 1);
      if (id.empty() || !seen.insert(id).second) continue;
      const MediaItem* item = c->library.find(id);
      if (item == nullptr) return answer_error(res, 404, "unknown media id");
      files.push_back({item->filename, item->size, item->phase, item->captured_at});
    }
    if (files.empty()) return answer_error(res, 400, "no ids");
    FaultOutcome fault = c->faults.take(Endpoint::media_zip, std::nullopt);
    name_entries(files, fault.content);
    const ZipLimits& limits = c->zips.limits();
    // Answered here and not in answer(), so that Retry-After carries the configured delay instead
    // of the default second.
    if (fault.status == 429) return answer_error(res, 429, "injected fault", limits.retry_after);
    auto hold = fault.status == 0 ? c->zips.enter() : nullptr;
    if (fault.status == 0 && hold == nullptr)
      return answer_error(res, 429, "too many archives at once", limits.retry_after);
    if (fault.status == 0) res.set_header("Content-Disposition", "attachment; filename=\"GoPro_Media.zip\"");
    if (fault.plan.empty_zip) files.clear();  // a well-formed archive of nothing
    // An injected pace slower than the connection's cap wins.
    std::uint64_t& rate = fault.plan.bytes_per_second;
    // rate refers into fault.plan, so the change reaches send_body through answer(). Zero means no
    // limit: with a cap of 1000, a rate of 0 or 5000 becomes 1000, and 500 stays.
    if (limits.bytes_per_connection != 0 && (rate == 0 || rate > limits.bytes_per_connection))
      rate = limits.bytes_per_connection;
    auto zip = std::make_shared<ZipStream>(files, !fault.plan.drop_end_records);
    // hold moves into the source along with the zip, so the place is not given up merely because
    // this handler returns.
    answer(*c, req, res, fault, std::make_shared<HeldSource>(std::move(zip), std::move(hold)), "application/zip");
  });
}

}  // namespace devcloud
