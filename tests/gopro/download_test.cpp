/*
 * Downloads archives from the simulated cloud into a temporary folder and checks the result, the
 * files left behind, the progress callbacks and the number of archive requests. Faults added to
 * the server decide how a transfer goes wrong, and the request count then shows whether the client
 * retried, waited or gave up. Tests that must act during a transfer run it through std::async and
 * poll the partial file or the request count before they cancel. A failed or cancelled download is
 * expected to leave neither a final nor a partial file.
 */
#include <gtest/gtest.h>
#ifndef _WIN32
#include <unistd.h>
#endif

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <future>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "tests/gopro/cloud_fixture.h"
#include "tests/support/temp_dir.h"

namespace brindlo::testing {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using devcloud::CutMode;
using devcloud::Endpoint;
using devcloud::Fault;

using Result = std::pair<bool, std::uint64_t>;

class GoProDownloadTest : public CloudTest {
 protected:
  // Builds a fresh client with a valid cookie for one call. The Result pairs success with the size
  // of the archive in bytes, and is {false, 0} when the download fails or is cancelled. A refused
  // sign-in or a file that cannot be written arrives as an exception instead.
  Result download(CloudApp& target, const std::vector<std::string>& ids, const fs::path& file, int max_retries,
                  double estimate = 0) {
    return GoProPlus(cloud().valid_cookie(), target.links()).download_media_ids(ids, file, max_retries, estimate);
  }
  Result download(const std::vector<std::string>& ids, const fs::path& file, int max_retries, double estimate = 0) {
    return download(app(), ids, file, max_retries, estimate);
  }
  std::future<Result> download_async(const std::vector<std::string>& ids, const fs::path& file, int max_retries,
                                     double estimate = 0) {
    // The async policy forces a separate thread; a deferred task would not start until get(), and
    // the polling loops would see no progress. Arguments are copied because the caller's may be
    // temporaries. The returned future waits in its destructor, so a test that stops at a failed
    // ASSERT still outlasts the download.
    return std::async(std::launch::async, [=, this] { return download(ids, file, max_retries, estimate); });
  }
  std::uint64_t zip_requests() { return cloud().request_count(Endpoint::media_zip); }

  // A complete archive of exactly these media under its final name, and no
  // partial file beside it.
  void expect_archive(const fs::path& file, const std::vector<std::string>& ids, const Result& result) {
    // A failed ASSERT leaves only this helper, and the calling test carries on.
    ASSERT_TRUE(fs::is_regular_file(file));
    EXPECT_EQ(result.second, fs::file_size(file));
    const ZipContents contents = read_zip(file);
    EXPECT_TRUE(contents.complete);
    EXPECT_EQ(contents.names, filenames(ids));
    // symlink_status looks at the name itself, so even a dangling link left there would count as
    // existing.
    EXPECT_FALSE(fs::exists(fs::symlink_status(GoProPlus::partial_path(file))));
  }

  // An archive that takes about `seconds` to arrive.
  struct Paced {
    std::vector<std::string> ids;
    std::uint64_t size;
    std::uint64_t rate;
  };
  Paced paced(double seconds) {
    Paced p{ids_for(1'400'000), 0, 0};
    p.size = archive_size(p.ids);
    // Bytes per second: an archive of 1,500,000 bytes spread over 1.5 seconds gives a rate of
    // 1,000,000.
    p.rate = static_cast<std::uint64_t>(static_cast<double>(p.size) / seconds);
    // Added without times(), so a repeated request would be slowed as well.
    cloud().add_fault(Fault::slow(Endpoint::media_zip, p.rate));
    return p;
  }

  TempDir dir;
};

TEST_F(GoProDownloadTest, DownloadsACompleteArchiveOfTheGivenMedia) {
  const auto ids = ids_for(1'000'000);
  // With several entries, the comparison of names in expect_archive() also covers their order.
  ASSERT_GE(ids.size(), 3U);
  const fs::path file = dir / "GoPro_1_Brindlo.zip";
  const Result result = download(ids, file, 3, 0);
  EXPECT_TRUE(result.first);
  expect_archive(file, ids, result);
  EXPECT_EQ(result.second, archive_size(ids));
  EXPECT_EQ(zip_requests(), 1U);
  EXPECT_EQ(app().attempt_status(), "Downloading... (Attempt 1/3)");
  EXPECT_EQ(entry_names(dir.path()), std::vector<std::string>{"GoPro_1_Brindlo.zip"});
}

struct ProgressCase {
  const char* name;
  double estimate_share;  // of the archive size; 0: no estimate
};
// GoogleTest finds this by its name and prints the case's label for the parameter instead of its
// raw bytes.
void PrintTo(const ProgressCase& c, std::ostream* out) { *out << c.name; }

class GoProDownloadProgressTest : public GoProDownloadTest, public ::testing::WithParamInterface<ProgressCase> {};

TEST_P(GoProDownloadProgressTest, ReportsProgressAtMostFiveTimesASecond) {
  const Paced p = paced(1.5);
  const double estimate = GetParam().estimate_share * static_cast<double>(p.size);
  // Without an estimate the page is given "N/A" as the total, in the first and last calls alike.
  const std::string total = estimate > 0 ? mb(estimate) : "N/A";
  const fs::path file = dir / "GoPro_1_Brindlo.zip";

  const auto start = Clock::now();
  const Result result = download(p.ids, file, 1, estimate);
  const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
  ASSERT_TRUE(result.first);
  // A transfer that ran much faster than its pace would leave too few reports for the checks below
  // to mean anything.
  ASSERT_GT(elapsed, 1.0);

  const auto calls = progress_calls(app().scripts());
  ASSERT_GE(calls.size(), 2U);
  const ProgressCall& first = calls.front();
  const ProgressCall& last = calls.back();
  EXPECT_EQ(first.percent, 0);
  EXPECT_EQ(first.current, "0.00");
  EXPECT_EQ(first.total, total);
  EXPECT_EQ(first.speed, "0.00");
  EXPECT_EQ(last.percent, 100);
  EXPECT_EQ(last.current, mb(static_cast<double>(p.size)));
  EXPECT_EQ(last.total, total);
  EXPECT_EQ(last.speed, "0.00");

  // Drops the fixed opening and closing calls. The ASSERT on at least two calls above keeps this
  // range valid.
  const std::vector<ProgressCall> between(calls.begin() + 1, calls.end() - 1);
  if (estimate <= 0) {
    EXPECT_TRUE(between.empty()) << between.size() << " calls between start and end";
    return;
  }
  EXPECT_GE(between.size(), 2U);
  // Five calls a second means at least 0.2 s between them: a run of 1.5 s allows 1.5 / 0.2 + 1 =
  // 8.5, so at most 8 calls.
  EXPECT_LE(static_cast<double>(between.size()), elapsed / 0.2 + 1);
  const double expected_speed = static_cast<double>(p.rate) / 1048576.0;
  double previous = 0;
  for (const ProgressCall& call : between) {
    const double current = std::stod(call.current);
    // Parsing the text and formatting it again must give the same string, which shows that it has
    // the form mb() produces.
    EXPECT_EQ(call.current, mb(current * 1048576.0)) << "two decimals";
    EXPECT_GE(current, previous);
    previous = current;
    EXPECT_EQ(call.total, total);
    EXPECT_GE(call.percent, 0);
    EXPECT_LE(call.percent, 100);
    // current is rounded to 0.01 MB.
    const double percent_shown = std::min(100.0, current * 1048576.0 / estimate * 100);
    // Rounding can move the shown amount by 0.005 MB, and 0.006 leaves a little slack. For an
    // estimate of 1.5 MB the tolerance is 0.006 / 1.5 * 100 = 0.4 percentage points.
    EXPECT_NEAR(call.percent, percent_shown, 0.006 * 1048576.0 / estimate * 100) << call.current;
    const double speed = std::stod(call.speed);
    EXPECT_EQ(call.speed, mb(speed * 1048576.0)) << "two decimals";
    EXPECT_GT(speed, 0.0) << call.speed;  // a starved machine may see any rate below the server's
    EXPECT_LT(speed, expected_speed * 3) << call.speed;
  }
}

// With TooSmall the data passes the estimate after a quarter of the transfer, so the percentage
// has to stop at 100. With TooLarge the whole archive is only about 53 percent of the estimate,
// and the closing call must still say 100.
INSTANTIATE_TEST_SUITE_P(Estimates, GoProDownloadProgressTest,
                         ::testing::Values(ProgressCase{"Exact", 1.0}, ProgressCase{"TooSmall", 0.25},
                                           ProgressCase{"TooLarge", 1.9}, ProgressCase{"None", 0.0}),
                         [](const auto& test) { return std::string(test.param.name); });

TEST_F(GoProDownloadTest, GrowsUnderThePartialNameAndTakesTheFinalNameOnlyWhenComplete) {
  const Paced p = paced(1.2);
  const fs::path file = dir / "GoPro_7_Brindlo.zip";
  const fs::path partial = GoProPlus::partial_path(file);
  ASSERT_NE(partial, file);
  auto running = download_async(p.ids, file, 1);

  // Seen part-way: the partial file can also be whole for a moment while it
  // is flushed and checked, before it takes its name.
  bool seen_growing = false;
  const auto deadline = Clock::now() + 10s;
  while (running.wait_for(20ms) != std::future_status::ready && Clock::now() < deadline) {
    // The partial file may not exist yet or may just have been renamed, so a failed size query is
    // expected here and must not throw.
    std::error_code error;
    const auto size = fs::file_size(partial, error);
    if (!error && size > 0 && size < p.size) seen_growing = true;
    // Checked on each pass, because the promise is about the moment the final name appears and not
    // only about the end state.
    if (fs::exists(file)) {
      EXPECT_TRUE(read_zip(file).complete) << "an incomplete archive under the final name";
    }
  }
  ASSERT_EQ(running.wait_for(0s), std::future_status::ready);
  const Result result = running.get();
  EXPECT_TRUE(result.first);
  EXPECT_TRUE(seen_growing);
  expect_archive(file, p.ids, result);
  EXPECT_EQ(entry_names(dir.path()), std::vector<std::string>{"GoPro_7_Brindlo.zip"});
}

TEST_F(GoProDownloadTest, RetriesAFailedAttemptAndThenSucceeds) {
  const auto ids = ids_for(1'000'000);
  const std::uint64_t size = archive_size(ids);
  struct Case {
    const char* what;
    Fault fault;
  };
  const std::vector<Case> cases = {
      {"status 500", Fault::status_on(Endpoint::media_zip, 500)},
      {"status 503", Fault::status_on(Endpoint::media_zip, 503)},
      {"reset mid-transfer", Fault::cut(Endpoint::media_zip, size / 2, CutMode::reset)},
      {"close without length", Fault::cut(Endpoint::media_zip, size / 2, CutMode::close_without_length)},
      {"close short of the length", Fault::cut(Endpoint::media_zip, size / 2, CutMode::close_short)},
      {"truncated zip, clean end", Fault::truncated_zip()},
      {"stall before any data", Fault::stall(Endpoint::media_zip, 0, 4s)},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.what);
    cloud().clear_faults();
    cloud().reset_counters();
    Fault once = c.fault;
    const int rule = cloud().add_fault(once.times(1));
    // A new client per case starts with no scripts and its own status board, so the counts and the
    // status text below belong to this case. The server is shared, which is why its faults and
    // counters are cleared above.
    CloudApp fresh(cloud().base_url());
    const fs::path file = dir / ("GoPro_" + std::to_string(i + 1) + "_Brindlo.zip");

    const Result result = download(fresh, ids, file, 2);
    EXPECT_TRUE(result.first);
    expect_archive(file, ids, result);
    EXPECT_EQ(cloud().fault_hits(rule), 1U);
    EXPECT_EQ(zip_requests(), 2U);
    EXPECT_EQ(fresh.attempt_status(), "Downloading... (Attempt 2/2)");
    // Each attempt starts its progress from zero.
    const auto calls = progress_calls(fresh.scripts());
    // Two, even where the first attempt got an error status and no data: the zero is reported for
    // that attempt too.
    EXPECT_EQ(std::count_if(calls.begin(), calls.end(), [](const auto& call) { return call.percent == 0; }), 2);
  }
}

// Data stops after the first bytes of the archive have arrived, for longer
// than the stall limit.
TEST_F(GoProDownloadTest, AStallMidTransferEndsTheAttempt) {
  const auto ids = ids_for(1'000'000);
  // The stall begins after 64 KiB, so unlike the stall case in the retry test some data has
  // already arrived when the limit has to act.
  cloud().add_fault(Fault::stall(Endpoint::media_zip, 64 * 1024, 4s).times(1));
  const fs::path file = dir / "GoPro_1_Brindlo.zip";
  const Result result = download(ids, file, 2);
  EXPECT_TRUE(result.first);
  expect_archive(file, ids, result);
  // Two requests: the stall limit (1 s) ended the first attempt before the
  // stalled server resumed (after 4 s), which would have finished it.
  EXPECT_EQ(zip_requests(), 2U);
}

TEST_F(GoProDownloadTest, GivesUpAfterTheLastAttemptAndLeavesNoFile) {
  const auto ids = ids_for(1);
  struct Case {
    const char* what;
    Fault fault;
    int max_retries;
  };
  const std::vector<Case> cases = {
      {"one attempt", Fault::status_on(Endpoint::media_zip, 503), 1},
      {"three attempts", Fault::cut(Endpoint::media_zip, 1000, CutMode::reset), 3},
      {"truncated every time", Fault::truncated_zip(), 2},
      {"no entries every time", Fault::empty_archive(), 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    cloud().clear_faults();
    cloud().reset_counters();
    // Added without times(), so the fault meets all the attempts and the request count must equal
    // max_retries.
    cloud().add_fault(c.fault);
    CloudApp fresh(cloud().base_url());
    const fs::path file = dir / "GoPro_1_Brindlo.zip";

    const Result result = download(fresh, ids, file, c.max_retries);
    EXPECT_FALSE(result.first);
    EXPECT_EQ(result.second, 0U);
    EXPECT_EQ(zip_requests(), static_cast<std::uint64_t>(c.max_retries));
    EXPECT_EQ(fresh.attempt_status(), "Failed after " + std::to_string(c.max_retries) + " attempts.");
    // The cases reuse one file name, so a leftover from one would also disturb the next.
    EXPECT_TRUE(entry_names(dir.path()).empty());
  }
}

TEST_F(GoProDownloadTest, NoAttemptsMeansNoRequest) {
  // Zero and a negative count are both ordinary failures that return {false, 0}; neither throws or
  // contacts the cloud.
  for (const int max_retries : {0, -1}) {
    SCOPED_TRACE(max_retries);
    const Result result = download(ids_for(1), dir / "GoPro_1_Brindlo.zip", max_retries);
    EXPECT_FALSE(result.first);
    EXPECT_EQ(result.second, 0U);
  }
  EXPECT_EQ(zip_requests(), 0U);
  EXPECT_TRUE(entry_names(dir.path()).empty());
}

TEST_F(GoProDownloadTest, CancelEndsASlowTransferAtTheNextChunk) {
  // At this pace the transfer lasts about 4 seconds, so the 500 ms allowed after the cancel cannot
  // be met by simply finishing.
  const Paced p = paced(4);
  const fs::path file = dir / "GoPro_1_Brindlo.zip";
  auto running = download_async(p.ids, file, 3);

  // Cancel once data is flowing.
  const auto flowing = [&] {
    std::error_code error;
    const auto size = fs::file_size(GoProPlus::partial_path(file), error);
    return !error && size > 0;
  };
  const auto deadline = Clock::now() + 3s;
  while (!flowing() && Clock::now() < deadline) std::this_thread::sleep_for(10ms);
  // Cancelling before any data had arrived would test a different case, so the test stops here if
  // none was seen.
  ASSERT_TRUE(flowing());
  app().cancel.set();
  const auto cancelled_at = Clock::now();
  ASSERT_EQ(running.wait_for(5s), std::future_status::ready);
  EXPECT_LT(Clock::now() - cancelled_at, 500ms);

  const Result result = running.get();
  EXPECT_FALSE(result.first);
  EXPECT_EQ(result.second, 0U);
  // Two attempts were still left, but a cancel ends the download and does not count as a failure
  // to retry.
  EXPECT_EQ(zip_requests(), 1U);
  EXPECT_TRUE(entry_names(dir.path()).empty());
}

TEST_F(GoProDownloadTest, CancelEndsATransferThatHasStalled) {
  // A stall limit far beyond the test: only the cancel can end this transfer.
  Tuning patient = short_tuning();
  patient.timing.archive_stall_limit = 60s;
  CloudApp target(cloud().base_url(), patient);
  const auto ids = ids_for(200'000);
  // The server stays silent for 8 s, longer than the 5 s wait after the cancel, so the server
  // resuming cannot make this test pass.
  cloud().add_fault(Fault::stall(Endpoint::media_zip, 64 * 1024, 8s).times(1));
  const fs::path file = dir / "GoPro_2_Brindlo.zip";
  // The lambda uses target by reference. The future is declared after target and so is destroyed
  // first, and its destructor waits for the download to finish with it.
  auto running = std::async(std::launch::async, [&] { return download(target, ids, file, 3); });

  const auto stalled = [&] {
    std::error_code error;
    // On failure file_size returns the largest possible value, which is above 0, so the error must
    // be checked too, and only after the call has set it.
    return fs::file_size(GoProPlus::partial_path(file), error) > 0 && !error;
  };
  const auto deadline = Clock::now() + 3s;
  while (!stalled() && Clock::now() < deadline) std::this_thread::sleep_for(10ms);
  ASSERT_TRUE(stalled());
  target.cancel.set();
  ASSERT_EQ(running.wait_for(5s), std::future_status::ready) << "the cancel waited out the stall";
  EXPECT_EQ(running.get(), (Result{false, 0}));
  EXPECT_EQ(zip_requests(), 1U);
  EXPECT_TRUE(entry_names(dir.path()).empty());
}

// A busy cloud (429) is asked again after its Retry-After; such answers cost
// no attempt until their waits add up to the total.
TEST_F(GoProDownloadTest, ABusyCloudIsAskedAgainAfterItsRetryAfter) {
  const auto ids = ids_for(200'000);
  Tuning patient = short_tuning();
  patient.timing.gopro_busy_wait_limit = 5s;
  CloudApp target(cloud().base_url(), patient);
  cloud().add_fault(Fault::status_on(Endpoint::media_zip, 429).times(2));
  const fs::path file = dir / "GoPro_1_Brindlo.zip";
  const auto start = Clock::now();
  const Result result = download(target, ids, file, 1);
  EXPECT_TRUE(result.first);
  // Two waits of the cloud's Retry-After (1 s), not of the retry wait (50 ms).
  EXPECT_GE(Clock::now() - start, 1900ms);
  // Two busy answers and the archive itself, all within the single attempt allowed.
  EXPECT_EQ(zip_requests(), 3U);
  expect_archive(file, ids, result);
  EXPECT_EQ(target.attempt_status(), "Downloading... (Attempt 1/1)");

  Tuning hasty = short_tuning();
  // With no waiting allowed in total, the first busy answer already uses up the only attempt.
  hasty.timing.gopro_busy_total = 0ms;
  CloudApp impatient(cloud().base_url(), hasty);
  cloud().add_fault(Fault::status_on(Endpoint::media_zip, 429).times(1));
  EXPECT_EQ(download(impatient, ids, dir / "GoPro_2_Brindlo.zip", 1), (Result{false, 0}));
  EXPECT_EQ(impatient.attempt_status(), "Failed after 1 attempts.");
  // The counter was not reset, so this is the 3 requests from above plus one.
  EXPECT_EQ(zip_requests(), 4U);
}

class BusyCloudTest : public GoProDownloadTest {
  devcloud::ServerOptions options() const override {
    devcloud::ServerOptions o = cloud_options();
    // Far longer than the 5 s the test grants after the cancel, so sitting out the full wait would
    // fail it.
    o.zips.retry_after = 30s;
    return o;
  }
};

TEST_F(BusyCloudTest, ACancelCutsAWaitForABusyCloudShort) {
  cloud().add_fault(Fault::status_on(Endpoint::media_zip, 429));
  app();  // made here, before another thread uses it
  auto running = download_async(ids_for(1), dir / "GoPro_1_Brindlo.zip", 3);
  const auto deadline = Clock::now() + 3s;
  while (zip_requests() == 0 && Clock::now() < deadline) std::this_thread::sleep_for(10ms);
  // The first busy answer is on its way or has arrived and no second request has been made, so the
  // cancel falls before the client asks again.
  ASSERT_EQ(zip_requests(), 1U);
  app().cancel.set();
  ASSERT_EQ(running.wait_for(5s), std::future_status::ready) << "the cancel waited out the Retry-After";
  EXPECT_EQ(running.get(), (Result{false, 0}));
  EXPECT_EQ(zip_requests(), 1U);
  EXPECT_TRUE(entry_names(dir.path()).empty());
}

// An archive of no entries is an attempt that failed, and the next one is
// made; fewer entries than ids is only noted.
TEST_F(GoProDownloadTest, AnArchiveWithNoEntriesIsRetried) {
  const auto ids = ids_for(100'000);
  cloud().add_fault(Fault::empty_archive().times(1));
  const fs::path file = dir / "GoPro_1_Brindlo.zip";
  const Result result = download(ids, file, 2);
  EXPECT_TRUE(result.first);
  EXPECT_EQ(zip_requests(), 2U);
  expect_archive(file, ids, result);
}

// A refused sign-in cannot come right by trying again: one request, and the
// caller learns why.
TEST_F(GoProDownloadTest, ARefusedSignInEndsAtOnceWithoutRetrying) {
  for (const int status : {401, 403}) {
    SCOPED_TRACE(status);
    cloud().clear_faults();
    cloud().reset_counters();
    // The fault stays in place, so a client that tried again would show up as more than one
    // request.
    cloud().add_fault(Fault::status_on(Endpoint::media_zip, status));
    const fs::path file = dir / "GoPro_1_Brindlo.zip";
    EXPECT_THROW(download(ids_for(1), file, 5), SignInExpired);
    EXPECT_EQ(zip_requests(), 1U);
    EXPECT_TRUE(entry_names(dir.path()).empty());
  }
  const std::string expired = cloud().issue_cookie();
  cloud().expire_token(token_of(expired));
  EXPECT_THROW(GoProPlus(expired, app().links()).download_media_ids(ids_for(1), dir / "GoPro_2_Brindlo.zip", 5, 0),
               SignInExpired);
  // One request from the last pass of the loop, whose counter was not reset, plus one for the
  // expired cookie.
  EXPECT_EQ(zip_requests(), 2U);
}

// Whatever sits at the partial name, a link above all, is never written
// through: the attempt fails before any request and the link's target stays.
TEST_F(GoProDownloadTest, APartialNameAlreadyTakenIsNeverWrittenThrough) {
  const fs::path file = dir / "GoPro_1_Brindlo.zip";
  write_text(dir / "elsewhere", "keep");
  fs::create_symlink(dir / "elsewhere", GoProPlus::partial_path(file));
  EXPECT_THROW(download(ids_for(1), file, 3), std::system_error);
  EXPECT_EQ(read_text(dir / "elsewhere"), "keep");
  // This link points at nothing. A check that follows links would report the name as free, and
  // opening it to create a file would make the target.
  fs::create_symlink(dir / "nowhere", GoProPlus::partial_path(dir / "GoPro_2_Brindlo.zip"));
  EXPECT_THROW(download(ids_for(1), dir / "GoPro_2_Brindlo.zip", 3), std::system_error);
  EXPECT_FALSE(fs::exists(dir / "nowhere")) << "a dangling link is not followed to make a file";
  // Covers both downloads: the partial file has to be opened before the cloud is asked for
  // anything.
  EXPECT_EQ(zip_requests(), 0U);
  EXPECT_FALSE(fs::exists(file));
}

TEST_F(GoProDownloadTest, CancelBeforeTheCallSendsNoRequest) {
  // Set before the download starts, and expected to hold: starting a download must not clear an
  // earlier cancel.
  app().cancel.set();
  const Result result = download(ids_for(1), dir / "GoPro_1_Brindlo.zip", 3);
  EXPECT_FALSE(result.first);
  EXPECT_EQ(result.second, 0U);
  EXPECT_EQ(zip_requests(), 0U);
  EXPECT_TRUE(entry_names(dir.path()).empty());
}

// The file side failing is not the network's fault: no retry, an exception,
// and nothing left behind.
TEST_F(GoProDownloadTest, AnArchiveThatCannotBeWrittenThrowsWithoutRetrying) {
  const auto ids = ids_for(1'000'000);
  write_text(dir / "a_file", "x");
  fs::create_directory(dir / "read_only");
  // fs::permissions replaces the whole mode by default, so this removes the owner's write
  // permission.
  fs::permissions(dir / "read_only", fs::perms::owner_read | fs::perms::owner_exec);
  // A folder with something in it cannot be replaced by renaming a file onto it, so this case
  // fails at the last step.
  fs::create_directories(dir / "taken" / "GoPro_1_Brindlo.zip" / "inside");

  struct Case {
    const char* what;
    fs::path file;
    std::uint64_t requests;
  };
  // The last value is the number of requests expected. It is 0 where the partial file cannot be
  // created, and 1 where the archive arrives and only the final name is refused.
  std::vector<Case> cases = {
      {"folder missing", dir / "missing" / "GoPro_1_Brindlo.zip", 0},
      {"folder is a file", dir / "a_file" / "GoPro_1_Brindlo.zip", 0},
      {"final name is a folder", dir / "taken" / "GoPro_1_Brindlo.zip", 1},
  };
  // Root writes into read-only folders anyway.
#ifndef _WIN32
  if (::geteuid() != 0) cases.push_back({"read-only folder", dir / "read_only" / "GoPro_1_Brindlo.zip", 0});
#endif

  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    cloud().reset_counters();
    EXPECT_ANY_THROW(download(ids, c.file, 3));
    EXPECT_EQ(zip_requests(), c.requests);
    // Asks for a regular file and not for mere existence, because in the case where the final name
    // is a folder that folder is still there.
    EXPECT_FALSE(fs::is_regular_file(fs::symlink_status(c.file)));
    EXPECT_FALSE(fs::exists(fs::symlink_status(GoProPlus::partial_path(c.file))));
  }
}

}  // namespace
}  // namespace brindlo::testing
