#pragma once

#include "tests/devcloud/http.h"
#include "tools/devcloud/server.h"
#include "tools/devcloud/sessions.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <memory>
#include <string>
#include <vector>

namespace devcloud::test {

using namespace std::chrono_literals;

// A small library on short timeouts, so every wait in a test is brief.
inline ServerOptions small_options() {
  ServerOptions o;
  o.library.items = 240;
  o.library.min_size = 0;
  o.library.max_size = 300 * 1024;
  o.library.seed = 7;
  o.keep_alive = 1s;
  o.socket_timeout = 2s;
  o.max_stall = 5s;
  o.reset_drain = 1s;
  return o;
}

class CloudTest : public ::testing::Test {
 protected:
  void SetUp() override {
    server_ = std::make_unique<Server>(options());
    server_->start();
  }
  virtual ServerOptions options() const { return small_options(); }

  Server& server() { return *server_; }

  Reply get(const std::string& path_and_query) {
    FetchOptions o;
    o.cookie = server_->valid_cookie();
    return fetch(server_->base_url() + path_and_query, o);
  }
  Reply get(const std::string& path_and_query, FetchOptions o) {
    return fetch(server_->base_url() + path_and_query, o);
  }

  // The listing page as JSON; fails the test on a non-200 answer.
  nlohmann::json page(std::size_t per_page, std::size_t number, const std::string& fields) {
    const Reply r = get("/media/search?per_page=" + std::to_string(per_page) + "&page=" + std::to_string(number) +
                        "&fields=" + fields);
    EXPECT_EQ(r.status, 200) << "page " << number;
    return r.status == 200 ? nlohmann::json::parse(r.body) : nlohmann::json::object();
  }

  // All listed items, walking pages until one comes back empty.
  std::vector<nlohmann::json> walk(std::size_t per_page, const std::string& fields) {
    std::vector<nlohmann::json> items;
    for (std::size_t p = 1; p <= 10'000; ++p) {
      const nlohmann::json body = page(per_page, p, fields);
      const auto& media = body.value("/_embedded/media"_json_pointer, nlohmann::json::array());
      if (media.empty()) break;
      items.insert(items.end(), media.begin(), media.end());
    }
    return items;
  }

  static std::string zip_query(const std::vector<std::string>& ids) {
    std::string q = "/media/x/zip/source?ids=";
    for (std::size_t i = 0; i < ids.size(); ++i) q += (i ? "," : "") + ids[i];
    return q;
  }

  // The first n ids, newest first.
  std::vector<std::string> first_ids(std::size_t n) {
    std::vector<std::string> ids;
    for (const auto& item : server_->library().items()) {
      if (ids.size() == n) break;
      ids.push_back(item.id);
    }
    return ids;
  }

 private:
  std::unique_ptr<Server> server_;
};

// Cookies are secrets: compare them without printing them.
inline bool same_secret(const std::string& a, const std::string& b) { return a == b; }

}  // namespace devcloud::test
