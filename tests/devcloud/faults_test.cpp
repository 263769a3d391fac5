/*
 * Plants fault rules in a running test server and checks what an HTTP client then sees: status,
 * curl code, headers, byte counts, archive contents and elapsed time. A rule limited with times()
 * is used up by matching requests, so the order of requests within a case is part of what is
 * tested, and the table loops clear the rules before each row. Fixtures that need other time
 * limits override options(), which the base fixture reads when it starts the server. The last case
 * only parses rules written as text and needs no server.
 */
#include "tests/devcloud/fixture.h"
#include "tests/devcloud/zip_check.h"

#include <zip.h>

#include <atomic>
#include <cerrno>
#include <future>
#include <thread>

namespace devcloud::test {
namespace {

class FaultTest : public CloudTest {
 protected:
  // About a megabyte of archive from the newest items.
  std::string big_zip_path() {
    // Items are added until their sizes reach 1 MiB (1,048,576 bytes), so the sum passes that mark
    // by less than one item, at most 300 KiB in the small library. Cases that cut or stall partway
    // need a body this large.
    std::vector<std::string> ids;
    std::uint64_t total = 0;
    for (const auto& item : server().library().items()) {
      if (total >= (1u << 20)) break;
      ids.push_back(item.id);
      total += item.size;
    }
    return zip_query(ids);
  }
};

TEST_F(FaultTest, StatusOnAListingPageForTheNextRequests) {
  // Requests for pages 1 and 2 do not use up the count. The first two requests for page 3 do, so
  // the third is answered normally and the hits stay at 2.
  const int id = server().add_fault(Fault::status_on_page(3, 500).times(2));
  const std::vector<std::pair<std::size_t, long>> walk = {{1, 200}, {2, 200}, {3, 500}, {3, 500}, {3, 200}, {4, 200}};
  for (const auto& [number, status] : walk)
    EXPECT_EQ(get("/media/search?per_page=10&page=" + std::to_string(number)).status, status) << "page " << number;
  EXPECT_EQ(server().fault_hits(id), 2u);
}

TEST_F(FaultTest, CountedZipFailuresThenSuccess) {
  const std::string path = zip_query(first_ids(3));
  struct Case {
    const char* what;
    Fault fault;
    std::vector<long> statuses;
  };
  // after(1) lets one matching request through before the rule applies, and times(1) then limits
  // it to one: 200, 500, 200. A rule without times() goes on until it is cleared.
  const std::vector<Case> cases = {
      {"next two", Fault::status_on(Endpoint::media_zip, 503).times(2), {503, 503, 200}},
      {"the second only", Fault::status_on(Endpoint::media_zip, 500).after(1).times(1), {200, 500, 200}},
      {"every one", Fault::status_on(Endpoint::media_zip, 502), {502, 502, 502}},
  };
  for (const Case& c : cases) {
    // Keeps the previous row's rule from acting on this row's requests.
    server().clear_faults();
    server().add_fault(c.fault);
    for (std::size_t i = 0; i < c.statuses.size(); ++i) {
      const Reply r = get(path);
      EXPECT_EQ(r.status, c.statuses[i]) << c.what << ", request " << i + 1;
      if (r.status == 200) {
        EXPECT_TRUE(check_zip_bytes(r.body).contents_ok) << c.what;
      }
    }
  }
  // Other endpoints are untouched, and removing the rule ends it.
  EXPECT_EQ(get("/media/search?per_page=10&page=1").status, 200);
  // The last row's rule has no limit and would go on answering zip requests with 502.
  server().clear_faults();
  EXPECT_EQ(get(path).status, 200);
}

TEST_F(FaultTest, CutsTheTransfer) {
  const std::string zip_path = big_zip_path();
  const std::string full = get(zip_path).body;
  // Makes sure that the cuts at 100,000 bytes fall well inside the archive.
  ASSERT_GT(full.size(), 200'000u);
  const std::string search_path = "/media/search?per_page=100&page=1";
  const std::string full_page = get(search_path).body;

  // A row says where the body is cut (after, in bytes) and what the client must then report: its
  // curl code, and whether a Content-Length came with the headers.
  struct Case {
    const char* what;
    Endpoint endpoint;
    CutMode mode;
    std::uint64_t after;
    CURLcode code;
    bool length_sent;
  };
  // The curl code follows from what the client can know. A reset is a receive error; a close
  // before the announced length is a partial file; a close with no length announced is simply how
  // such a body ends, so curl reports success although bytes are lacking.
  const std::vector<Case> cases = {
      {"zip reset", Endpoint::media_zip, CutMode::reset, 100'000, CURLE_RECV_ERROR, true},
      {"zip close without length", Endpoint::media_zip, CutMode::close_without_length, 100'000, CURLE_OK, false},
      {"zip short close", Endpoint::media_zip, CutMode::close_short, 100'000, CURLE_PARTIAL_FILE, true},
      {"zip reset at once", Endpoint::media_zip, CutMode::reset, 0, CURLE_RECV_ERROR, true},
      {"listing reset", Endpoint::media_search, CutMode::reset, 1000, CURLE_RECV_ERROR, true},
      {"listing close without length", Endpoint::media_search, CutMode::close_without_length, 1000, CURLE_OK, false},
  };
  for (const Case& c : cases) {
    server().clear_faults();
    server().add_fault(Fault::cut(c.endpoint, c.after, c.mode).times(1));
    const bool zip = c.endpoint == Endpoint::media_zip;
    const std::string& whole = zip ? full : full_page;
    const Reply r = get(zip ? zip_path : search_path);
    EXPECT_EQ(r.status, 200) << c.what;
    EXPECT_EQ(r.code, c.code) << c.what << ": " << curl_easy_strerror(r.code);
    if (c.mode == CutMode::reset) {
      EXPECT_EQ(r.os_errno, ECONNRESET) << c.what;
    }
    EXPECT_EQ(r.has_header("content-length"), c.length_sent) << c.what;
    if (c.length_sent) {
      // The length announced is that of the whole body, even though fewer bytes follow.
      EXPECT_EQ(r.headers.at("content-length"), std::to_string(whole.size())) << c.what;
    }
    EXPECT_EQ(r.body.size(), c.after) << c.what;
    // Compared inside EXPECT_TRUE so that a failure does not print a megabyte of binary data.
    EXPECT_TRUE(whole.compare(0, r.body.size(), r.body) == 0) << c.what << ": the bytes before the cut differ";
    if (zip) {
      EXPECT_TRUE(check_zip_bytes(r.body).entries.empty()) << c.what;  // libzip takes no bytes as an empty zip
    } else {
      EXPECT_FALSE(nlohmann::json::accept(r.body)) << c.what;
    }
    // The fault was counted: the next one is whole.
    EXPECT_TRUE(get(zip ? zip_path : search_path).body == whole) << c.what;
  }
}

// Raises the keep-alive from 1 to 5 seconds so that the test's limit of 3 seconds can tell a
// connection closed at once from one left open until it expires.
class LongKeepAliveTest : public FaultTest {
  ServerOptions options() const override {
    ServerOptions o = small_options();
    o.keep_alive = 5s;
    return o;
  }
};

TEST_F(LongKeepAliveTest, BodyWithoutLengthEndsWithTheConnection) {
  const std::string path = big_zip_path();
  const std::string full = get(path).body;
  // No body reaches UINT64_MAX bytes, so nothing is cut: the rule's only effects are the absent
  // length and the close at the end.
  server().add_fault(Fault::cut(Endpoint::media_zip, UINT64_MAX, CutMode::close_without_length));
  const Reply r = get(path);
  EXPECT_EQ(r.code, CURLE_OK) << curl_easy_strerror(r.code);
  EXPECT_FALSE(r.has_header("content-length"));
  EXPECT_TRUE(r.body == full);
  // A connection left open would hold the client for the keep-alive time.
  EXPECT_LT(r.seconds, 3.0);
}

TEST_F(FaultTest, StallPausesThenResumes) {
  const std::string path = big_zip_path();
  // Two uses, one for the patient request and one for the impatient one.
  server().add_fault(Fault::stall(Endpoint::media_zip, 20'000, 800ms).times(2));

  const Reply patient = get(path);
  EXPECT_EQ(patient.code, CURLE_OK);
  // Slightly under the 800 ms stall, to allow for timer precision.
  EXPECT_GE(patient.seconds, 0.75);
  EXPECT_TRUE(check_zip_bytes(patient.body).contents_ok);

  FetchOptions impatient;
  // This overload of get() sends the options as they are, so the cookie has to be set by hand.
  impatient.cookie = server().valid_cookie();
  impatient.timeout = 400ms;
  const Reply r = get(path, impatient);
  EXPECT_EQ(r.code, CURLE_OPERATION_TIMEDOUT);
  // The 400 ms timeout falls within the 800 ms pause, so exactly the bytes sent before the stall
  // have arrived.
  EXPECT_EQ(r.body.size(), 20'000u);
}

// Sets the server's limit on stalls to 300 ms, far below the 60 seconds the rule asks for.
class BoundedStallTest : public CloudTest {
  ServerOptions options() const override {
    ServerOptions o = small_options();
    o.max_stall = 300ms;
    return o;
  }
};

TEST_F(BoundedStallTest, StallNeverOutlastsTheLimit) {
  server().add_fault(Fault::stall(Endpoint::media_zip, 1000, 60s));
  const Reply r = get(zip_query(first_ids(5)));
  EXPECT_EQ(r.code, CURLE_OK);
  // The lower bound shows that the stall did happen, the upper one that it was shortened; the
  // transfer then finishes with the archive intact.
  EXPECT_GE(r.seconds, 0.25);
  EXPECT_LT(r.seconds, 10.0);
  EXPECT_TRUE(check_zip_bytes(r.body).contents_ok);
}

TEST_F(FaultTest, SlowRateStretchesTheTransfer) {
  const std::string path = big_zip_path();
  const std::size_t size = get(path).body.size();
  constexpr std::uint64_t kRate = 2u << 20;  // 2 MiB/s
  server().add_fault(Fault::slow(Endpoint::media_zip, kRate));
  const Reply r = get(path);
  EXPECT_EQ(r.code, CURLE_OK);
  ASSERT_EQ(r.body.size(), size);
  EXPECT_TRUE(check_zip_bytes(r.body).contents_ok);
  // The first twentieth of a second goes out at once.
  const double least = (static_cast<double>(size) - static_cast<double>(kRate) / 20) / static_cast<double>(kRate);
  // For a body of 1,048,576 bytes, 104,858 go out at once and the rest takes about 0.45 seconds at
  // 2 MiB/s. The factor 0.9 allows a tenth less, so 0.405 seconds would pass.
  EXPECT_GE(r.seconds, least * 0.9) << size << " bytes";
}

TEST_F(FaultTest, TruncatedZipEndsCleanlyWithoutItsEndRecord) {
  const std::string path = zip_query(first_ids(10));
  const std::string full = get(path).body;
  server().add_fault(Fault::truncated_zip().times(1));
  const Reply r = get(path);
  EXPECT_EQ(r.code, CURLE_OK);
  EXPECT_EQ(r.status, 200);
  // The length announced is that of the shortened body, so the transfer looks complete to curl and
  // only opening the archive shows the damage.
  EXPECT_EQ(r.headers.at("content-length"), std::to_string(r.body.size()));
  ASSERT_EQ(r.body.size() + 22, full.size());  // the end of central directory record
  EXPECT_TRUE(full.compare(0, r.body.size(), r.body) == 0);
  const ZipCheck z = check_zip_bytes(r.body);
  EXPECT_FALSE(z.opened);
  // libzip finds an archive through its end record; without one it reports that this is no zip at
  // all.
  EXPECT_EQ(z.error, ZIP_ER_NOZIP);
  EXPECT_TRUE(get(path).body == full);
}

TEST_F(FaultTest, EmptyZipIsAWholeArchiveOfNoEntries) {
  const std::string path = zip_query(first_ids(10));
  server().add_fault(Fault::empty_archive().times(1));
  const Reply r = get(path);
  EXPECT_EQ(r.code, CURLE_OK);
  EXPECT_EQ(r.status, 200);
  // Unlike the truncated archive, which lacks just these 22 bytes, this one consists of them alone
  // and therefore opens, with no entries.
  EXPECT_EQ(r.body.size(), 22u) << "the end of central directory record alone";
  const ZipCheck z = check_zip_bytes(r.body);
  EXPECT_TRUE(z.opened);
  EXPECT_TRUE(z.entries.empty());
  EXPECT_GT(get(path).body.size(), 22u) << "the next one is whole";
}

// Faults in what the cloud answers: a zip that leaves an item out, entries
// named otherwise than the listing, pages that shift while listing.
TEST_F(FaultTest, AnswersThatDifferFromWhatWasAskedFor) {
  const auto& items = server().library().items();
  const std::string path = zip_query(first_ids(3));
  // Keeps the archive's order, so the comparisons below check the order of entries as well as
  // their names.
  const auto names = [&](const Reply& r) {
    std::vector<std::string> out;
    for (const auto& entry : check_zip_bytes(r.body).entries) out.push_back(entry.name);
    return out;
  };
  const std::string first = items[0].filename;
  const std::string second = items[1].filename;
  const std::string third = items[2].filename;
  // Puts "(1)" before the last dot: "a.b.MP4" becomes "a.b(1).MP4". The name must contain a dot.
  const auto with_suffix = [](const std::string& name) {
    return name.substr(0, name.rfind('.')) + "(1)" + name.substr(name.rfind('.'));
  };
  struct Case {
    const char* what;
    Fault fault;
    std::vector<std::string> expected;
  };
  const std::vector<Case> cases = {
      {"the second left out", Fault::leave_out(2), {first, third}},
      {"in a folder", Fault::in_folder("100GOPRO/"), {"100GOPRO/" + first, "100GOPRO/" + second, "100GOPRO/" + third}},
      {"with a suffix", Fault::suffixed_names(), {with_suffix(first), with_suffix(second), with_suffix(third)}},
  };
  for (const Case& c : cases) {
    server().clear_faults();
    // The limit is set on a copy, which leaves the table's row as it is.
    server().add_fault(Fault(c.fault).times(1));
    const Reply faulted = get(path);
    EXPECT_TRUE(check_zip_bytes(faulted.body).contents_ok) << c.what;
    EXPECT_EQ(names(faulted), c.expected) << c.what;
    EXPECT_EQ(names(get(path)), (std::vector<std::string>{first, second, third})) << c.what << ": once only";
  }

  server().clear_faults();
  // The first request passes unshifted. Page 2 of ten would begin at index 10; a shift of 3 moves
  // it back to 7, so items 7 to 9 appear twice, and a shift of -3 moves it on to 13, so items 10
  // to 12 are skipped.
  server().add_fault(Fault::shifted_pages(3).after(1));
  const auto page_ids = [&](std::size_t page) {
    std::vector<std::string> ids;
    const auto answer = nlohmann::json::parse(get("/media/search?per_page=10&page=" + std::to_string(page)).body);
    for (const auto& item : answer["_embedded"]["media"]) ids.push_back(item["id"]);
    return ids;
  };
  EXPECT_EQ(page_ids(1).front(), items[0].id);
  EXPECT_EQ(page_ids(2).front(), items[7].id) << "three items of page 1 again";
  // A new rule is needed for the second half, as this one has already let its one request through.
  server().clear_faults();
  server().add_fault(Fault::shifted_pages(-3).after(1));
  EXPECT_EQ(page_ids(1).front(), items[0].id);
  EXPECT_EQ(page_ids(2).front(), items[13].id) << "three items never listed";
}

// Allows stalls up to 60 seconds. Under the small options' limit of 5 the transfer could resume on
// its own before the server is stopped.
class StopTest : public CloudTest {
  ServerOptions options() const override {
    ServerOptions o = small_options();
    o.max_stall = 60s;
    return o;
  }
};

TEST_F(StopTest, StopEndsAStalledTransfer) {
  server().add_fault(Fault::stall(Endpoint::media_zip, 1000, 30s));
  FetchOptions o;
  o.cookie = server().valid_cookie();
  // Atomic because the download thread adds to it while this thread polls it.
  std::atomic<std::size_t> received{0};
  o.on_data = [&](const char*, std::size_t n) { received += n; };
  const std::string url = server().base_url() + zip_query(first_ids(5));
  // The future is declared after received, so it is destroyed first, and the future of std::async
  // waits for its thread. That keeps the reference in on_data valid even if an assertion leaves
  // the test early.
  auto download = std::async(std::launch::async, [url, o] { return fetch(url, o); });
  // Waits at most 500 times 10 ms, about 5 seconds, for the bytes sent before the stall.
  for (int i = 0; i < 500 && received < 1000; ++i) std::this_thread::sleep_for(10ms);
  ASSERT_EQ(received, 1000u) << "the stall did not begin";

  const auto start = std::chrono::steady_clock::now();
  server().stop();
  // Far less than the 30-second stall, so stop() must have broken it off rather than waited it
  // out.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);
  ASSERT_EQ(download.wait_for(5s), std::future_status::ready);
  EXPECT_NE(download.get().code, CURLE_OK);
}

TEST(FaultFlagTest, ParsesTheProgramsFaultRules) {
  std::string error;
  // hits is -1 for a rule without a limit; page and cut_at are empty when the text does not set
  // them.
  struct Case {
    const char* text;
    Endpoint endpoint;
    std::optional<std::size_t> page;
    int status;
    int hits;
    std::optional<std::uint64_t> cut_at;
    CutMode mode;
  };
  // Where no endpoint is given, a page implies the listing and a cut implies the zip. K and M are
  // binary: 64K is 65,536 bytes and 1M is 1,048,576.
  const std::vector<Case> cases = {
      {"endpoint=zip,status=503,times=2", Endpoint::media_zip, {}, 503, 2, {}, CutMode::reset},
      {"page=3,status=500", Endpoint::media_search, 3, 500, -1, {}, CutMode::reset},
      {"endpoint=user,status=401", Endpoint::media_user, {}, 401, -1, {}, CutMode::reset},
      {"reset=1M", Endpoint::media_zip, {}, 0, -1, 1u << 20, CutMode::reset},
      {"close=64K,times=1", Endpoint::media_zip, {}, 0, 1, 64u << 10, CutMode::close_without_length},
      {"endpoint=search,short=10", Endpoint::media_search, {}, 0, -1, 10, CutMode::close_short},
  };
  for (const Case& c : cases) {
    const auto f = parse_fault(c.text, error);
    ASSERT_TRUE(f) << c.text << ": " << error;
    EXPECT_EQ(f->endpoint, c.endpoint) << c.text;
    EXPECT_EQ(f->page, c.page) << c.text;
    EXPECT_EQ(f->status, c.status) << c.text;
    EXPECT_EQ(f->hits, c.hits) << c.text;
    EXPECT_EQ(f->cut_at, c.cut_at) << c.text;
    // The mode says something only where there is a cut; in the other rows it merely fills the
    // field.
    if (c.cut_at) {
      EXPECT_EQ(f->cut_mode, c.mode) << c.text;
    }
  }
  const auto stall = parse_fault("stall=1500,at=64K", error);
  ASSERT_TRUE(stall) << error;
  // The stall is written in milliseconds and its position in bytes.
  EXPECT_EQ(stall->stall_for, 1500ms);
  EXPECT_EQ(stall->stall_at, 64u << 10);
  const auto rate = parse_fault("rate=2M,skip=1", error);
  ASSERT_TRUE(rate) << error;
  EXPECT_EQ(rate->bytes_per_second, 2u << 20);
  EXPECT_EQ(rate->skip, 1u);
  EXPECT_TRUE(parse_fault("truncate", error)->drop_end_records);
  EXPECT_TRUE(parse_fault("empty,times=1", error)->empty_zip);
  EXPECT_EQ(parse_fault("omit=3", error)->omit, 3u);
  EXPECT_EQ(parse_fault("prefix=100GOPRO/", error)->entry_prefix, "100GOPRO/");
  EXPECT_TRUE(parse_fault("suffix", error)->suffix_names);
  const auto shift = parse_fault("shift=-7,skip=2", error);
  ASSERT_TRUE(shift) << error;
  EXPECT_EQ(shift->page_shift, -7);
  EXPECT_EQ(shift->endpoint, Endpoint::media_search);

  // Refused are texts that name no fault ("" and "times=2"), unknown keys, endpoints and size
  // letters, a status of 99, and values that would change nothing, such as a shift of 0 or an
  // empty prefix.
  for (const char* bad : {"", "times=2", "status=abc", "status=99", "endpoint=nope,status=500", "bogus=1", "reset=1X",
                          "omit=0", "shift=0", "shift=x", "prefix="})
    EXPECT_FALSE(parse_fault(bad, error)) << bad;
}

}  // namespace
}  // namespace devcloud::test
