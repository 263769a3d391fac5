/*
 * Tests the limits on zip downloads: a rate per connection and a cap on how many archives are sent
 * at once. The fixture sets both low enough to reach with small archives. Tests run downloads in
 * parallel threads, then compare the timing, the statuses and the server's own counters. The cap
 * test first waits until two transfers have begun, because only then is the answer to a third one
 * certain.
 */
#include "tests/devcloud/fixture.h"
#include "tests/devcloud/zip_check.h"

#include <atomic>
#include <future>
#include <thread>

namespace devcloud::test {
namespace {

constexpr std::uint64_t kRate = 1u << 20;  // 1 MiB/s per connection

class ZipLimitsTest : public CloudTest {
 protected:
  ServerOptions options() const override {
    ServerOptions o = small_options();
    // Two archives at once, and a wait of 3 seconds, which refused requests see as "3" in
    // Retry-After.
    o.zips = {kRate, 2, std::chrono::seconds{3}};
    return o;
  }

  // About half a megabyte of archive, half a second at the cap.
  std::string half_second_zip() {
    std::vector<std::string> ids;
    std::uint64_t total = 0;
    for (const auto& item : server().library().items()) {
      // Adds items until the sum reaches 512 KiB. The item that crosses the line is kept, so the
      // archive can be larger than that.
      if (total >= kRate / 2) break;
      ids.push_back(item.id);
      total += item.size;
    }
    return zip_query(ids);
  }

  // A download that has begun to arrive, for holding a place at the gate.
  std::future<Reply> started_download(const std::string& path) {
    FetchOptions o;
    o.cookie = server().valid_cookie();
    // The counter is shared between this function and the callback, which goes on running in the
    // download thread after the function has returned.
    auto received = std::make_shared<std::atomic<std::size_t>>(0);
    o.on_data = [received](const char*, std::size_t n) { *received += n; };
    // The URL and options are copied into the task for the same reason: the locals here are gone
    // before the transfer ends.
    auto download = std::async(std::launch::async, [url = server().base_url() + path, o] { return fetch(url, o); });
    // Waits at most 500 times 10 ms, or five seconds, for the first bytes.
    for (int i = 0; i < 500 && *received == 0; ++i) std::this_thread::sleep_for(10ms);
    EXPECT_GT(*received, 0u) << "the download did not begin";
    return download;
  }
};

TEST_F(ZipLimitsTest, EachConnectionIsPacedOnItsOwn) {
  const std::string path = half_second_zip();
  auto first = std::async(std::launch::async, [&] { return get(path); });
  auto second = std::async(std::launch::async, [&] { return get(path); });
  for (auto* download : {&first, &second}) {
    const Reply r = download->get();
    ASSERT_EQ(r.status, 200);
    EXPECT_TRUE(check_zip_bytes(r.body).contents_ok);
    // The first twentieth of a second goes out at once.
    const double least = (static_cast<double>(r.body.size()) - kRate / 20.0) / kRate;
    // A body of 524288 bytes less the initial 52429 leaves 471859, which takes 0.45 s at the cap.
    // With the tenth allowed for timing noise, the download must last at least 0.405 s.
    EXPECT_GE(r.seconds, least * 0.9) << r.body.size() << " bytes";
  }
  EXPECT_EQ(server().zips_at_once_peak(), 2u) << "both were sent at once";
  EXPECT_EQ(server().zips_refused(), 0u);
  // The listing is never paced.
  EXPECT_EQ(get("/media/search?per_page=100&page=1").status, 200);
}

TEST_F(ZipLimitsTest, BeyondTheCapAnswers429WithRetryAfterUntilAPlaceFrees) {
  const std::string path = half_second_zip();
  auto first = started_download(path);
  auto second = started_download(path);
  // Both places are held at this point, since each started_download() returned only after data had
  // arrived.
  const Reply refused = get(path);
  EXPECT_EQ(refused.status, 429);
  // The count is looked up first because at() would throw if the header were missing.
  EXPECT_EQ(refused.headers.count("retry-after") ? refused.headers.at("retry-after") : "", "3");
  EXPECT_EQ(server().zips_refused(), 1u);
  EXPECT_EQ(first.get().status, 200);
  EXPECT_EQ(second.get().status, 200);
  // A place freed by a finished archive is taken by the next one.
  const Reply later = get(path);
  EXPECT_EQ(later.status, 200);
  EXPECT_TRUE(check_zip_bytes(later.body).contents_ok);
  EXPECT_EQ(server().zips_at_once_peak(), 2u);
}

TEST_F(ZipLimitsTest, BrokenTransfersAndInjectedBusyAnswersLeaveNoPlaceTaken) {
  const std::string path = half_second_zip();
  server().add_fault(Fault::cut(Endpoint::media_zip, 1000, CutMode::reset).times(2));
  // after(2) lets the two cut requests pass by, so this fault strikes the third request.
  server().add_fault(Fault::status_on(Endpoint::media_zip, 429).after(2).times(1));
  for (int i = 0; i < 2; ++i) EXPECT_NE(get(path).code, CURLE_OK) << "cut " << i + 1;
  const Reply busy = get(path);
  EXPECT_EQ(busy.status, 429);
  EXPECT_EQ(busy.headers.count("retry-after") ? busy.headers.at("retry-after") : "", "3");
  EXPECT_EQ(server().zips_refused(), 0u) << "an injected 429 is not the cap's";
  // Both places are needed for these two downloads. A place still held by a cut transfer or by the
  // injected 429 would turn one of them into a refusal.
  auto first = std::async(std::launch::async, [&] { return get(path); });
  auto second = std::async(std::launch::async, [&] { return get(path); });
  EXPECT_EQ(first.get().status, 200);
  EXPECT_EQ(second.get().status, 200);
}

}  // namespace
}  // namespace devcloud::test
