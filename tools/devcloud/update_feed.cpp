/*
 * Serves a version feed and a set of files from memory over HTTP. Setters and the folder loader
 * fill the store. Each request copies what it needs out under the mutex, then hands the copy to
 * answer(), which applies the endpoint's fault and sends the body.
 */
#include "tools/devcloud/update_feed.h"

#include <fstream>
#include <iterator>
#include <stdexcept>

namespace devcloud {
namespace {

void answer(ServiceContext& c, const httplib::Request& req, httplib::Response& res, Endpoint e, std::string body,
            const std::string& content_type) {
  // A non-zero status replaces the whole reply. Otherwise the fault's plan goes along with the
  // real body and shapes how it is sent.
  const FaultOutcome fault = c.faults.take(e, std::nullopt);
  if (fault.status != 0) {
    res.status = fault.status;
    res.set_content("injected fault", "text/plain");
    return;
  }
  res.status = 200;
  // The source owns the text because httplib pulls the body after the handler has returned. A
  // later set_feed() or put_file() does not change a transfer under way.
  send_body(req, res, std::make_shared<StringSource>(std::move(body)), content_type, fault.plan, c.lifeline, c.limits);
}

}  // namespace

void UpdateFeed::set_feed(std::string text) {
  std::lock_guard lock(mutex_);
  feed_ = std::move(text);
}

void UpdateFeed::put_file(std::string name, std::string content) {
  std::lock_guard lock(mutex_);
  files_[std::move(name)] = std::move(content);
}

// Subfolders are not entered. Files already stored stay unless the folder has one of the same
// name, and a throw midway keeps those loaded so far.
void UpdateFeed::load_folder(const std::filesystem::path& folder) {
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    if (!entry.is_regular_file()) continue;
    std::ifstream in(entry.path(), std::ios::binary);
    std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // A file that did not open has failbit set without eofbit and throws here. An empty file
    // passes and is stored as empty text.
    if (!in.good() && !in.eof()) throw std::runtime_error("cannot read " + entry.path().string());
    const std::string name = entry.path().filename().string();
    if (name == "version.json") {
      set_feed(std::move(content));
    } else {
      put_file(name, std::move(content));
    }
  }
}

std::string UpdateFeed::feed() const {
  std::lock_guard lock(mutex_);
  return feed_;
}

std::optional<std::string> UpdateFeed::file(const std::string& name) const {
  std::lock_guard lock(mutex_);
  const auto it = files_.find(name);
  if (it == files_.end()) return std::nullopt;
  return it->second;
}

// The handlers keep plain pointers, so context and feed must outlive the router's use of them.
void register_update_feed(Router& router, ServiceContext& context, UpdateFeed& feed) {
  ServiceContext* c = &context;
  UpdateFeed* f = &feed;
  router.get("/update/version.json", Endpoint::update_feed,
             [c, f](const httplib::Request& req, httplib::Response& res) {
               answer(*c, req, res, Endpoint::update_feed, f->feed(), "application/json");
             });
  router.get(R"(/update/files/([^/]+))", Endpoint::update_file,
             [c, f](const httplib::Request& req, httplib::Response& res) {
               auto content = f->file(req.matches[1]);
               // An unknown name gets its 404 before answer() runs, so it does not take a fault
               // meant for update_file.
               if (!content) {
                 res.status = 404;
                 res.set_content("no such file", "text/plain");
                 return;
               }
               answer(*c, req, res, Endpoint::update_file, std::move(*content), "application/octet-stream");
             });
}

}  // namespace devcloud
