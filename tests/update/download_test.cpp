// The installer download: where it goes, what it is named, the progress the
// page sees, and the failures it reports.
#include <sys/stat.h>

#include "tests/update/update_fixture.h"

namespace brindlo::testing {
namespace {

using devcloud::Endpoint;
using devcloud::Fault;

struct Progress {
  long long percent;
  std::string message;
  std::string key;
};

// Picks the progress calls out of all recorded scripts and keeps their order. Other calls, such as
// the answers to checks, are skipped.
std::vector<Progress> progress_of(const std::vector<std::string>& scripts) {
  std::vector<Progress> calls;
  const std::string prefix = "onUpdateDownloadProgress(";
  for (const auto& s : scripts) {
    if (!s.starts_with(prefix)) continue;
    // onUpdateDownloadProgress(percent, "text", {"key": ..., "params": {}})
    const std::size_t comma = s.find(", ");
    // The text ends at the first quote followed by a comma and an opening brace, so a message must
    // not hold that sequence itself. In onUpdateDownloadProgress(7, "Hi", {}) the comma is at 26
    // and said is 31: the text is the 2 characters from 29, and the JSON the 2 characters from 34,
    // which leaves out the closing parenthesis.
    const std::size_t said = s.find("\", {", comma);
    const Json message = Json::parse(s.substr(said + 3, s.size() - said - 4));
    calls.push_back({std::stoll(s.substr(prefix.size(), comma - prefix.size())), s.substr(comma + 3, said - comma - 3),
                     message.at("key").get<std::string>()});
  }
  return calls;
}

TEST(InstallerNames, LastSegmentWhenItIsAnInstallerElseTheDefault) {
  struct Case {
    const char* url;
    const char* name;
    const char* signature;
  };
  const Case cases[] = {
      {"https://dl.example/v2/Brindlo-2.0.run", "Brindlo-2.0.run", "https://dl.example/v2/Brindlo-2.0.run.minisig"},
      {"https://dl.example/v2/Brindlo-2.0.run?token=a/b", "Brindlo_Setup.run",
       "https://dl.example/v2/Brindlo-2.0.run.minisig?token=a/b"},
      {"https://dl.example/Brindlo-2.0.run?x=1", "Brindlo_Setup.run", "https://dl.example/Brindlo-2.0.run.minisig?x=1"},
      {"https://dl.example/setup.exe", "Brindlo_Setup.run", "https://dl.example/setup.exe.minisig"},
      {"https://dl.example/..\\..\\evil.run", "Brindlo_Setup.run", "https://dl.example/..\\..\\evil.run.minisig"},
      {"https://dl.example/", "Brindlo_Setup.run", "https://dl.example/.minisig"},
      {"https://dl.example/a.run#part", "Brindlo_Setup.run", "https://dl.example/a.run.minisig#part"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(installer_file_name(c.url), c.name) << c.url;
    EXPECT_EQ(default_signature_url(c.url), c.signature) << c.url;
  }
}

TEST(InstallerDownload, ProgressOnEachWholePercentIntoAPrivateFolder) {
  UpdateRig rig;
  // One percent of this size is about 31 KB, and the odd 17 bytes keep the length from being a
  // round number of blocks.
  const std::string installer(3 * 1024 * 1024 + 17, 'x');
  rig.publish("Brindlo-2.0.run", installer, "signature");
  const auto path = rig.download(rig.url("/update/files/Brindlo-2.0.run"));
  ASSERT_TRUE(path);

  const std::filesystem::path file(*path);
  EXPECT_EQ(file.filename(), "Brindlo-2.0.run");
  // The installer lies in a folder of its own directly under temp, not in temp itself.
  EXPECT_EQ(file.parent_path().parent_path(), rig.temp);
  struct stat folder {};
  ASSERT_EQ(stat(file.parent_path().c_str(), &folder), 0);
  // Only the owner may enter the folder, so other users cannot swap the file between download and
  // install.
  EXPECT_EQ(folder.st_mode & 0777, 0700u);
  struct stat info {};
  ASSERT_EQ(stat(file.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0111, 0u) << "executable before its signature was checked";
  EXPECT_EQ(read_text(file), installer);
  EXPECT_EQ(read_text(file.string() + ".minisig"), "signature");

  const auto calls = progress_of(rig.recorder.scripts());
  // Three calls are the least that give a first, a middle and a last one, which are checked
  // separately below.
  ASSERT_GE(calls.size(), 3u);
  EXPECT_EQ(calls.front().percent, 0);
  EXPECT_EQ(calls.front().message, "Starting download...");
  EXPECT_EQ(calls.front().key, "service.updateStarting");
  EXPECT_EQ(calls.back().percent, 100);
  EXPECT_EQ(calls.back().message, "Download complete");
  EXPECT_EQ(calls.back().key, "service.updateComplete");
  // Starting at -1 lets the first middle call be 0 percent and still count as a rise.
  long long previous = -1;
  for (std::size_t i = 1; i + 1 < calls.size(); ++i) {
    EXPECT_EQ(calls[i].message, "Downloading...");
    EXPECT_EQ(calls[i].key, "service.updateDownloading");
    EXPECT_GT(calls[i].percent, previous) << "a percent told twice";
    previous = calls[i].percent;
  }
  // The last step is told once, as done.
  EXPECT_EQ(previous, 99);
  EXPECT_EQ(rig.recorder.scripts().back(), "onUpdateDownloadComplete(\"" + *path + "\")");
}

TEST(InstallerDownload, WithoutContentLengthOnlyStartAndEnd) {
  UpdateRig rig;
  rig.publish("Brindlo-2.0.run", std::string(512 * 1024, 'y'), "signature");
  // The largest possible cut point means the body is never cut short; what remains of the fault is
  // the missing length. It applies once, to the installer, so the signature, which comes from the
  // same endpoint afterwards, is answered normally.
  rig.server.add_fault(
      Fault::cut(Endpoint::update_file, ~std::uint64_t{0}, devcloud::CutMode::close_without_length).times(1));
  const auto path = rig.download(rig.url("/update/files/Brindlo-2.0.run"));
  ASSERT_TRUE(path);
  EXPECT_EQ(read_text(*path).size(), 512u * 1024);
  const auto calls = progress_of(rig.recorder.scripts());
  // With no total there is no percent to work out, so nothing is told between 0 and 100.
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].percent, 0);
  EXPECT_EQ(calls[1].percent, 100);
  EXPECT_EQ(calls[1].message, "Download complete");
}

TEST(InstallerDownload, SignatureFromTheFeedOrBesideThePathWithTheQueryKept) {
  {
    UpdateRig rig;
    rig.publish("Brindlo-2.0.run", "installer", "beside");
    // Replaces the feed that publish set, because the updater fetches only a URL the feed offered,
    // and here that is the one with the token.
    rig.offer({{"latest_version", "2.0.0"}, {"download_url", rig.url("/update/files/Brindlo-2.0.run?token=abc")}});
    ASSERT_TRUE(rig.download(rig.url("/update/files/Brindlo-2.0.run?token=abc")));
    // Installer and signature share this endpoint and the signature is asked for second, so the
    // last request is the signature's.
    EXPECT_EQ(rig.server.last_request(Endpoint::update_file)->target,
              "/update/files/Brindlo-2.0.run.minisig?token=abc");
    const auto scripts = rig.recorder.scripts();
    EXPECT_TRUE(scripts.back().ends_with("/Brindlo_Setup.run\")")) << scripts.back();
  }
  {
    UpdateRig rig;
    const std::string download_url = rig.url("/update/files/Brindlo-2.0.run");
    // No .minisig is put beside the installer, so the signature can only come from the feed's
    // signature_url.
    rig.server.updates().put_file("Brindlo-2.0.run", "installer");
    rig.server.updates().put_file("elsewhere.sig", "from the feed");
    rig.server.updates().set_feed(R"({"latest_version": "2.0", "download_url": ")" + download_url +
                                  R"(", "signature_url": ")" + rig.url("/update/files/elsewhere.sig") + R"("})");
    // The check has to be answered before the download starts, since that is how the updater
    // learns the offered URL and its signature_url.
    rig.updater->check_for_updates(true);
    ASSERT_TRUE(rig.recorder.wait_for("onUpdateCheckComplete("));
    const auto path = rig.download(download_url);
    ASSERT_TRUE(path);
    EXPECT_EQ(read_text(*path + ".minisig"), "from the feed");
  }
}

// A bad answer and a broken connection read the same to the page, while a missing signature has
// its own message. In the case that is broken off, the server sends 1000 of the 65536 bytes and
// closes.
TEST(InstallerDownload, FailuresAreReportedAndLeaveNothingBehind) {
  struct Case {
    const char* what;
    std::optional<Fault> fault;
    bool signature;
    bool temp_exists;
    const char* message;
    const char* key;
  };
  const Case cases[] = {
      {"status 500", Fault::status_on(Endpoint::update_file, 500), true, true, "Download failed. Please try again.",
       "service.updateFailed"},
      {"broken off", Fault::cut(Endpoint::update_file, 1000, devcloud::CutMode::close_short), true, true,
       "Download failed. Please try again.", "service.updateFailed"},
      {"no signature", std::nullopt, false, true, "The update has no signature, so it was not installed.",
       "service.updateUnsigned"},
      {"no temporary folder", std::nullopt, true, false, "An error occurred during download.", "service.updateError"},
  };
  for (const auto& c : cases) {
    UpdateRig rig;
    rig.server.updates().put_file("Brindlo-2.0.run", std::string(64 * 1024, 'z'));
    if (c.signature) rig.server.updates().put_file("Brindlo-2.0.run.minisig", "signature");
    rig.offer({{"latest_version", "2.0.0"}, {"download_url", rig.url("/update/files/Brindlo-2.0.run")}});
    if (c.fault) rig.server.add_fault(*c.fault);
    // Removed only after the offer, so the check succeeds and it is the making of the download's
    // own folder that fails. This remove works because temp is still empty.
    if (!c.temp_exists) std::filesystem::remove(rig.temp);
    EXPECT_FALSE(rig.download(rig.url("/update/files/Brindlo-2.0.run"))) << c.what;
    EXPECT_EQ(rig.recorder.scripts().back(), download_error(c.message, c.key)) << c.what;
    if (c.temp_exists) {
      EXPECT_TRUE(std::filesystem::is_empty(rig.temp)) << c.what;
    }
  }
}

// The feed's size bounds the download, told length or not, and what is
// refused leaves no folder behind. A URL the feed never offered is not
// fetched at all.
TEST(InstallerDownload, StopsPastTheSizeTheFeedGaveOrWhatWasNeverOffered) {
  struct Case {
    const char* what;
    long long size;
    bool told_length;
    bool fits;
  };
  const Case cases[] = {
      {"told, larger than the feed's size", 64 * 1024 - 1, true, false},
      {"not told, larger than the feed's size", 64 * 1024 - 1, false, false},
      {"exactly the feed's size", 64 * 1024, true, true},
  };
  for (const auto& c : cases) {
    UpdateRig rig;
    // The body is 65536 bytes. A size of 65535 is one too few and refused, 65536 is just enough.
    rig.publish("Brindlo-2.0.run", std::string(64 * 1024, 'q'), "signature", "2.0.0", {{"size", c.size}});
    // Without a length the updater cannot refuse at the start and has to notice the excess while
    // it reads.
    if (!c.told_length) {
      rig.server.add_fault(
          Fault::cut(Endpoint::update_file, ~std::uint64_t{0}, devcloud::CutMode::close_without_length).times(1));
    }
    const auto path = rig.download(rig.url("/update/files/Brindlo-2.0.run"));
    EXPECT_EQ(path.has_value(), c.fits) << c.what;
    if (c.fits) continue;
    EXPECT_EQ(rig.recorder.scripts().back(),
              "onUpdateDownloadError(\"An error occurred during download.\", "
              "{\"key\":\"service.updateError\",\"params\":{}})")
        << c.what;
    EXPECT_TRUE(std::filesystem::is_empty(rig.temp)) << c.what;
  }

  UpdateRig rig;
  rig.publish("Brindlo-2.0.run", "installer", "signature");
  // Counted after publish, so an equal number afterwards shows that the refused URL caused no
  // request.
  const auto requests = rig.server.request_count(Endpoint::update_file);
  EXPECT_FALSE(rig.download(rig.url("/update/files/Other-2.0.run")));
  EXPECT_EQ(rig.server.request_count(Endpoint::update_file), requests);
}

TEST(InstallerDownload, EndsWhenTheUpdaterGoes) {
  UpdateRig rig;
  rig.publish("Brindlo-2.0.run", std::string(1024 * 1024, 's'), "signature");
  rig.server.add_fault(Fault::slow(Endpoint::update_file, 16 * 1024));
  // Called directly, because rig.download would block until the transfer had ended.
  rig.updater->download_update(rig.url("/update/files/Brindlo-2.0.run"));
  // The comma after the 1 keeps 10 to 19 percent from matching. Once this call is seen the
  // transfer is under way and far from done.
  ASSERT_TRUE(rig.recorder.wait_for("onUpdateDownloadProgress(1, "));
  const auto started = std::chrono::steady_clock::now();
  // Destroying the updater has to break off the slow transfer rather than wait for it, and the
  // page still hears of the failure. The recorder belongs to the rig, so it outlives the updater.
  rig.updater.reset();
  EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
  EXPECT_EQ(rig.recorder.scripts().back(),
            download_error("Download failed. Please try again.", "service.updateFailed"));
}

}  // namespace
}  // namespace brindlo::testing
