/*
 * Checks the fake media service over HTTP: who is let in, how the library is listed, and what the
 * server records about requests. The fixture-based tests share one pattern, in which a cookie from
 * the server goes into the request and the status or parsed JSON is compared with the library
 * options. Tests that need special options start a Server of their own, and must do so before they
 * ask it for its URL. The last group covers the server itself: a busy port, a repeated start and
 * the access log.
 */
#include "tests/devcloud/fixture.h"

#include <algorithm>
#include <mutex>
#include <regex>
#include <set>

namespace devcloud::test {
namespace {

class MediaApiTest : public CloudTest {};

// Lets a test run the same check over the three media endpoints. The zip path is left empty
// because it needs item ids, which exist only once a server has built its library; callers replace
// the empty path with zip_query().
const std::vector<std::pair<Endpoint, std::string>>& endpoint_paths() {
  static const std::vector<std::pair<Endpoint, std::string>> paths = {
      {Endpoint::media_user, "/media/user"},
      {Endpoint::media_search, "/media/search?per_page=5&page=1&fields=id"},
      {Endpoint::media_zip, ""},  // filled in with a real id
  };
  return paths;
}

TEST_F(MediaApiTest, EveryEndpointNeedsALiveTokenCookie) {
  const std::string valid = server().valid_cookie();
  const std::string token = *cookie_value(valid, kTokenCookie);
  struct Case {
    const char* what;
    std::optional<std::string> cookie;
    long status;
  };
  // The last three cases pin down how the Cookie header is parsed. The token must be found between
  // other cookies, but a name that merely ends in gp_access_token, or the right value under
  // gp_user_id, must not count.
  const std::vector<Case> cases = {
      {"no cookie", std::nullopt, 401},
      {"wrong token", "gp_access_token=0123456789abcdef; gp_user_id=x", 401},
      {"valid", valid, 200},
      {"among other cookies", "theme=dark; gp_access_token=" + token + "; lang=en", 200},
      {"token under another name", "my_gp_access_token=" + token, 401},
      {"token as the user id only", "gp_user_id=" + token, 401},
  };
  for (const auto& [endpoint, fixed_path] : endpoint_paths()) {
    // An empty path marks the zip endpoint, which is asked for the first item so that a 200 is
    // possible with a good cookie.
    const std::string path = fixed_path.empty() ? zip_query(first_ids(1)) : fixed_path;
    for (const Case& c : cases) {
      FetchOptions o;
      o.cookie = c.cookie;
      EXPECT_EQ(get(path, o).status, c.status) << endpoint_name(endpoint) << ": " << c.what;
    }
  }
}

TEST_F(MediaApiTest, ExpiredTokenIsRefusedWhileANewOneWorks) {
  const std::string old_cookie = server().valid_cookie();
  const std::string new_cookie = server().issue_cookie();
  EXPECT_FALSE(same_secret(old_cookie, new_cookie));
  // Expires one token by value. The loop below then sends both cookies to each endpoint, so an
  // expiry that hit every token would fail on the new cookie.
  server().expire_token(*cookie_value(old_cookie, kTokenCookie));
  for (const auto& [endpoint, fixed_path] : endpoint_paths()) {
    const std::string path = fixed_path.empty() ? zip_query(first_ids(1)) : fixed_path;
    FetchOptions o;
    o.cookie = old_cookie;
    EXPECT_EQ(get(path, o).status, 401) << endpoint_name(endpoint);
    o.cookie = new_cookie;
    EXPECT_EQ(get(path, o).status, 200) << endpoint_name(endpoint);
  }
}

TEST_F(MediaApiTest, CountsRequestsAndKeepsTheLastHeaders) {
  get("/media/user");
  get("/media/search?per_page=10&page=1");
  FetchOptions other;
  // A second cookie, so the check on the recorded header can tell this search from the one before
  // it.
  other.cookie = server().issue_cookie();
  get("/media/search?per_page=10&page=2", other);
  get(zip_query(first_ids(2)), FetchOptions{});  // no cookie: still counted

  // Counts are kept per endpoint: one user request, two searches and one zip request, the last
  // counted although it was refused.
  EXPECT_EQ(server().request_count(Endpoint::media_user), 1u);
  EXPECT_EQ(server().request_count(Endpoint::media_search), 2u);
  EXPECT_EQ(server().request_count(Endpoint::media_zip), 1u);

  const auto search = server().last_request(Endpoint::media_search);
  ASSERT_TRUE(search);
  EXPECT_EQ(search->target, "/media/search?per_page=10&page=2");
  EXPECT_EQ(search->status, 200);
  EXPECT_TRUE(same_secret(search->header("cookie"), *other.cookie)) << "the second search's cookie was not recorded";
  EXPECT_EQ(search->header("Accept"), "application/vnd.gopro.jk.media+json; version=2.0.0");
  EXPECT_EQ(search->header("User-Agent"), "Mozilla/5.0");

  // Without an endpoint, last_request() gives the latest request of any kind, here the zip request
  // that was sent without a cookie.
  const auto last = server().last_request();
  ASSERT_TRUE(last);
  EXPECT_EQ(last->endpoint, Endpoint::media_zip);
  EXPECT_EQ(last->status, 401);
  EXPECT_TRUE(last->header("Cookie").empty());

  // A reset clears the remembered requests along with the counts, so last_request() comes back
  // empty.
  server().reset_counters();
  EXPECT_EQ(server().request_count(Endpoint::media_search), 0u);
  EXPECT_FALSE(server().last_request());
}

TEST_F(MediaApiTest, ListingWalksTheLibraryNewestFirst) {
  const LibraryOptions& lib = small_options().library;
  const nlohmann::json first = page(50, 1, "id,captured_at");
  EXPECT_EQ(first["_pages"]["total_items"], lib.items);
  EXPECT_EQ(first["_embedded"]["media"].size(), 50u);
  EXPECT_EQ(page(50, 5, "id")["_embedded"]["media"].size(), 40u);  // 240 = 4 * 50 + 40
  // Page 6 would begin at item 250 of 240. By default such a page still answers with an empty
  // media array and the full total, so a client can tell the end from an error.
  const nlohmann::json past = page(50, 6, "id");
  ASSERT_TRUE(past["_embedded"].contains("media"));
  EXPECT_TRUE(past["_embedded"]["media"].empty());
  EXPECT_EQ(past["_pages"]["total_items"], lib.items);

  const auto items = walk(50, "id,captured_at");
  ASSERT_EQ(items.size(), lib.items);
  std::set<std::string> ids;
  const std::regex iso(R"(\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}Z)");
  // These timestamps have a fixed width and run from year to second, so comparing them as strings
  // orders them by time. The regex check on each item is what makes the string comparisons below
  // valid.
  const std::string from = format_time(lib.from), to = format_time(lib.to);
  for (std::size_t i = 0; i < items.size(); ++i) {
    ASSERT_TRUE(items[i]["id"].is_string());
    ids.insert(items[i]["id"].get<std::string>());
    const std::string at = items[i]["captured_at"];
    ASSERT_TRUE(std::regex_match(at, iso)) << at;
    EXPECT_TRUE(at >= from && at <= to) << at;
    if (i > 0) {
      // Equal times are allowed, since two items may share a second; only a step to a newer time
      // breaks the order.
      EXPECT_GE(items[i - 1]["captured_at"].get<std::string>(), at) << "item " << i << " is newer than the one before";
    }
  }
  // The set drops duplicates, so a smaller size means that some item was served on two pages.
  EXPECT_EQ(ids.size(), lib.items) << "ids repeat";

  // A page as big as the library holds all of it.
  EXPECT_EQ(page(1000, 1, "id")["_embedded"]["media"].size(), lib.items);
}

TEST_F(MediaApiTest, ItemsHoldOnlyTheRequestedMembers) {
  struct Case {
    const char* query;  // nullptr: no fields parameter
    std::set<std::string> members;
  };
  // Unknown names are ignored, the order of the names does not matter, and leaving out the
  // parameter gives all four members.
  const std::vector<Case> cases = {
      {"id", {"id"}},
      {"id,filename", {"id", "filename"}},
      {"captured_at,file_size", {"captured_at", "file_size"}},
      {"id,bogus", {"id"}},
      {"filename,id,file_size,captured_at", {"id", "file_size", "captured_at", "filename"}},
      {nullptr, {"id", "file_size", "captured_at", "filename"}},
  };
  for (const Case& c : cases) {
    const std::string path = "/media/search?per_page=100&page=1" + (c.query ? std::string("&fields=") + c.query : "");
    const Reply r = get(path);
    ASSERT_EQ(r.status, 200);
    bool saw_size = false;
    const nlohmann::json body = nlohmann::json::parse(r.body);
    for (const auto& item : body["_embedded"]["media"]) {
      std::set<std::string> keys;
      for (const auto& [k, v] : item.items()) keys.insert(k);
      // Remembers whether the page showed file_size at least once. The per-item check accepts its
      // absence, so a server that never sent the member would pass without this.
      saw_size = saw_size || keys.count("file_size");
      std::set<std::string> expected = c.members;
      if (!keys.count("file_size")) expected.erase("file_size");  // absent is one of its forms
      EXPECT_EQ(keys, expected) << (c.query ? c.query : "(no fields)");
    }
    EXPECT_EQ(saw_size, c.members.count("file_size") == 1) << (c.query ? c.query : "(no fields)");
  }
}

TEST_F(MediaApiTest, FileSizeComesInEveryForm) {
  const LibraryOptions& lib = small_options().library;
  // Tallies the four forms in which a size can arrive: a JSON number, a string of digits, null, or
  // no member at all.
  std::size_t number = 0, text = 0, null = 0, absent = 0;
  for (const auto& item : walk(100, "id,file_size")) {
    if (!item.contains("file_size")) {
      ++absent;
      continue;
    }
    const auto& size = item["file_size"];
    std::uint64_t value = 0;
    if (size.is_null()) {
      ++null;
      continue;
    }
    if (size.is_number_unsigned()) {
      ++number;
      value = size.get<std::uint64_t>();
    } else {
      ASSERT_TRUE(size.is_string()) << size.dump();
      const std::string s = size.get<std::string>();
      ASSERT_FALSE(s.empty());
      // std::stoull skips leading spaces, takes a sign and stops at the first non-digit, so "12x"
      // would parse as 12. Checking each character first rules such strings out.
      ASSERT_TRUE(std::all_of(s.begin(), s.end(), [](char ch) { return ch >= '0' && ch <= '9'; })) << s;
      ++text;
      value = std::stoull(s);
    }
    EXPECT_GE(value, lib.min_size);
    EXPECT_LE(value, lib.max_size);
  }
  // Numbers must outnumber the other three forms together, which means more than half of the
  // library.
  EXPECT_GT(number, text + null + absent) << "numbers should be the common form";
  EXPECT_GT(text, 0u);
  EXPECT_GT(null, 0u);
  EXPECT_GT(absent, 0u);
}

TEST(LibraryTest, SameSeedGivesTheSameLibrary) {
  // Each call builds a new server and takes the whole library as one page, so equal bodies mean
  // equal ids, times, sizes and order. The body is returned by value and outlives the server.
  auto listing = [](std::uint64_t seed) {
    ServerOptions o = small_options();
    o.library.seed = seed;
    Server s(o);
    s.start();
    FetchOptions f;
    f.cookie = s.valid_cookie();
    return fetch(s.base_url() + "/media/search?per_page=240&page=1", f).body;
  };
  const std::string a = listing(7);
  EXPECT_FALSE(a.empty());
  EXPECT_EQ(a, listing(7));
  EXPECT_NE(a, listing(8));
}

TEST(LibraryTest, PastTheEndCanLeaveTheMediaOut) {
  ServerOptions o = small_options();
  o.library.omit_media_past_end = true;
  Server s(o);
  s.start();
  FetchOptions f;
  f.cookie = s.valid_cookie();
  // With 100 items a page, page 4 would begin at item 300, beyond the library's 240. With the
  // option set the media member is missing rather than empty, while the total stays.
  const auto body = nlohmann::json::parse(fetch(s.base_url() + "/media/search?per_page=100&page=4", f).body);
  EXPECT_EQ(body["_pages"]["total_items"], o.library.items);
  EXPECT_FALSE(body["_embedded"].contains("media"));
}

TEST_F(MediaApiTest, RejectsBadPaging) {
  // Covers zero, negative and non-numeric values, a number with trailing text, and a page size
  // over the upper limit. A page size of 1000 is still accepted, as the listing test shows.
  for (const char* query : {"per_page=0&page=1", "per_page=abc&page=1", "per_page=10&page=0", "per_page=10&page=-1",
                            "per_page=10&page=2x", "per_page=100000&page=1"})
    EXPECT_EQ(get(std::string("/media/search?") + query).status, 400) << query;
}

TEST_F(MediaApiTest, UserIsTheCookiesUser) {
  const Reply r = get("/media/user");
  ASSERT_EQ(r.status, 200);
  const auto body = nlohmann::json::parse(r.body);
  EXPECT_TRUE(same_secret(body["id"], *cookie_value(server().valid_cookie(), kUserCookie)));
}

}  // namespace
}  // namespace devcloud::test

namespace devcloud::test {
namespace {

TEST(ServerTest, BusyPortFailsToStart) {
  Server first(small_options());
  first.start();
  ServerOptions o = small_options();
  // The port is read after start(), so the second server is given one that is already in use.
  o.port = first.port();
  Server second(o);
  EXPECT_THROW(second.start(), std::runtime_error);
  // Starting a running server again is a misuse and throws logic_error, which is unrelated to the
  // runtime_error for a port that cannot be taken.
  EXPECT_THROW(first.start(), std::logic_error);
}

TEST(ServerTest, AccessLogNamesRequestsButNoSecrets) {
  std::mutex mutex;
  std::vector<std::string> lines;
  ServerOptions o = small_options();
  // The callback can run on a server thread, hence the lock. The mutex and the vector are declared
  // before the server, so they are destroyed after it and outlive any call.
  o.access_log = [&](const std::string& line) {
    std::lock_guard lock(mutex);
    lines.push_back(line);
  };
  Server s(o);
  s.start();
  FetchOptions f;
  f.cookie = s.valid_cookie();
  const std::string token = *cookie_value(s.valid_cookie(), kTokenCookie);
  // The token is put into the URL on purpose, to show that the log replaces it with ***.
  fetch(s.base_url() + "/media/search?per_page=1&page=1&access_token=" + token, f);
  fetch(s.base_url() + "/media/user", FetchOptions{});
  // Stopping first ends the logging, so the lines can be read below without the mutex.
  s.stop();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "GET /media/search?per_page=1&page=1&access_token=*** 200");
  EXPECT_EQ(lines[1], "GET /media/user 401");
  for (const auto& line : lines) EXPECT_EQ(line.find(token), std::string::npos) << "a token reached the log";
}

}  // namespace
}  // namespace devcloud::test
