/*
 * Wraps route handlers so that each request is logged and recorded once its handler has run, and
 * keeps those records. Router::get and Router::post register the wrapped handler; as it finishes,
 * the wrapper writes a masked log line and hands the full record to Stats. Serving threads and
 * readers share Stats, so its methods here work under one mutex and return copies.
 */
#include "tools/devcloud/router.h"

#include <cctype>

namespace devcloud {

// Names compare without regard to case and the first match wins. A missing header gives an empty
// string, the same as a header with an empty value.
std::string RequestRecord::header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (key.size() != name.size()) continue;
    bool same = true;
    for (std::size_t i = 0; i < key.size() && same; ++i)
      same = std::tolower(static_cast<unsigned char>(key[i])) == std::tolower(static_cast<unsigned char>(name[i]));
    if (same) return value;
  }
  return {};
}

void Stats::record(RequestRecord r) {
  std::lock_guard lock(mutex_);
  const std::size_t i = index_of(r.endpoint);
  ++counts_[i];
  // Has to be a copy, made before the next line moves the record away.
  last_by_endpoint_[i] = r;
  last_ = std::move(r);
}

std::uint64_t Stats::count(Endpoint e) const {
  std::lock_guard lock(mutex_);
  return counts_[index_of(e)];
}

std::optional<RequestRecord> Stats::last() const {
  std::lock_guard lock(mutex_);
  return last_;
}

std::optional<RequestRecord> Stats::last(Endpoint e) const {
  std::lock_guard lock(mutex_);
  return last_by_endpoint_[index_of(e)];
}

void Stats::reset() {
  std::lock_guard lock(mutex_);
  counts_ = {};
  last_by_endpoint_ = {};
  last_.reset();
}

// Masks a value when its lower-cased name contains "token" or "cookie": "/x?Token=abc&page=2"
// becomes "/x?Token=***&page=2". Names keep their case in the output, and a part without '=' is
// copied as it is.
std::string loggable_target(const std::string& target) {
  const std::size_t q = target.find('?');
  if (q == std::string::npos) return target;
  std::string out = target.substr(0, q + 1);
  std::string_view query(target);
  query.remove_prefix(q + 1);
  bool first = true;
  while (true) {
    const std::size_t amp = query.find('&');
    const std::string_view pair = query.substr(0, amp);
    const std::size_t eq = pair.find('=');
    std::string name(pair.substr(0, eq));
    for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (!first) out += '&';
    first = false;
    if (eq != std::string_view::npos &&
        (name.find("token") != std::string::npos || name.find("cookie") != std::string::npos)) {
      out += pair.substr(0, eq);
      out += "=***";
    } else {
      out += pair;
    }
    if (amp == std::string_view::npos) break;
    query.remove_prefix(amp + 1);
  }
  return out;
}

Router::Handler Router::counted(Endpoint e, Handler h) {
  // The wrapper keeps this, so the router must outlive the serving of its routes.
  return [this, e, h = std::move(h)](const httplib::Request& req, httplib::Response& res) {
    // Recorded once the handler has decided, which is before the client sees
    // the status line.
    struct Recorder {
      Stats& stats;
      const Log& log;
      Endpoint endpoint;
      const httplib::Request& req;
      const httplib::Response& res;
      ~Recorder() {
        RequestRecord r;
        r.endpoint = endpoint;
        r.method = req.method;
        r.target = req.target;
        r.headers.assign(req.headers.begin(), req.headers.end());
        r.status = res.status == -1 ? 200 : res.status;
        // Logged first, because record() gets r by move. Only the log line is masked; the stored
        // record keeps the raw target and the headers.
        if (log) log(r.method + " " + loggable_target(r.target) + " " + std::to_string(r.status));
        stats.record(std::move(r));
      }
    } recorder{stats_, log_, e, req, res};
    h(req, res);
  };
}

void Router::get(const std::string& pattern, Endpoint e, Handler h) { http_.Get(pattern, counted(e, std::move(h))); }

void Router::post(const std::string& pattern, Endpoint e, Handler h) { http_.Post(pattern, counted(e, std::move(h))); }

}  // namespace devcloud
