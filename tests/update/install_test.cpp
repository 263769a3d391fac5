// The hand-off: only an installer whose minisign signature holds is made
// executable and started, from the very file that was checked, with no shell;
// then the main window closes.
#include <sys/stat.h>

#include "tests/update/update_fixture.h"

namespace brindlo::testing {
namespace {

// The reason appears twice in the call: at the end of the English text, and as the error parameter
// for a translated one.
std::string launch_failed(const std::string& reason) {
  return download_error("Failed to launch installer: " + reason, "service.installFailed", Json{{"error", reason}});
}

// Flips one character of line `line` (0-based) of a signature file, inside
// its base64 or comment text.
std::string flip_in_line(std::string text, std::size_t line, std::size_t offset_from_end) {
  std::size_t start = 0;
  for (std::size_t i = 0; i < line; ++i) start = text.find('\n', start) + 1;
  const std::size_t end = text.find('\n', start);
  // Offset 1 is the last character of the line; 0 would hit the newline itself.
  char& c = text[end - offset_from_end];
  // Writing A, or B where an A already stands, is sure to change the character and keeps it valid
  // base64.
  c = c == 'A' ? 'B' : 'A';
  return text;
}

// Looks at the owner's execute bit. A file that is gone counts as not executable, which the
// refused cases rely on, as their download is deleted.
bool executable(const std::string& path) {
  struct stat info {};
  return stat(path.c_str(), &info) == 0 && (info.st_mode & 0100) != 0;
}

TEST(InstallUpdate, AGoodInstallerIsStartedFromItsDescriptorThenTheWindowCloses) {
  UpdateRig rig;
  const std::string script = rig.installer_script();
  rig.publish("Brindlo-2.0.run", script, rig.sign("Brindlo-2.0.run", script));
  const auto path = rig.download(rig.url("/update/files/Brindlo-2.0.run"));
  ASSERT_TRUE(path);
  EXPECT_FALSE(executable(*path));

  rig.updater->install_update(*path);
  // The installer runs as a process of its own, so its marker may show up some time after
  // install_update has returned.
  ASSERT_TRUE(appears(rig.marker(), 10s)) << "the installer did not run";
  // Started from the open file, not by a shell given the path.
  EXPECT_TRUE(read_text(rig.marker()).starts_with("/dev/fd/")) << read_text(rig.marker());
  EXPECT_TRUE(executable(*path));
  // The rig counts a close only when the pending installer did start, so 1 stands for both the
  // start and the close.
  EXPECT_EQ(rig.closes.load(), 1);
  for (const auto& s : rig.recorder.scripts()) EXPECT_FALSE(s.starts_with("onUpdateDownloadError(")) << s;

  // A second request does not start it again.
  rig.updater->install_update(*path);
  EXPECT_EQ(rig.recorder.scripts().back(), launch_failed("not an installer this program downloaded"));
  EXPECT_EQ(rig.launcher->starts.load(), 1);
  EXPECT_EQ(rig.closes.load(), 1);
}

// Each case spoils one thing in an otherwise good release, then expects the exact reason, no
// process, no execute bit and no close. The reasons also show the order of the checks: a changed
// trusted comment is reported as such, not as a wrong version or file name.
TEST(InstallUpdate, RefusedAndNothingStarted) {
  struct Case {
    const char* what;
    const char* reason;
  };
  const Case cases[] = {
      {"flipped byte in the installer", "the installer does not match its signature"},
      {"flipped byte in the signature", "the installer does not match its signature"},
      {"flipped byte in the trusted comment", "the trusted comment does not match its signature"},
      {"flipped byte in the global signature", "the trusted comment does not match its signature"},
      {"wrong key", "the installer is signed with another key"},
      {"legacy signature", "legacy signatures are not accepted"},
      {"unknown algorithm", "unknown signature algorithm"},
      {"a key that is not one", "the update key is not a minisign public key"},
      // An older release, validly signed, offered as the new one.
      {"signed as an older version", "the signature is not for version 2.0.0"},
      {"offered as an older version", "version 1.1.0 is not newer than this one"},
      {"offered as this version", "version 1.2 is not newer than this one"},
      {"signed for another file", "the signature is not for Brindlo-2.0.run"},
      {"signed without naming them", "the signature is not for version 2.0.0"},
      {"not downloaded by the updater", "not an installer this program downloaded"},
      {"changed after the download", "the installer does not match its signature"},
  };
  for (const auto& c : cases) {
    const std::string what = c.what;
    UpdateRig rig;
    std::string script = rig.installer_script();
    std::string version = "2.0.0";
    std::string signature = rig.sign("Brindlo-2.0.run", script);
    // The signature was made from the intact script just above. Index 12 is the i of printf, and
    // 0x69 ^ 0x20 = 0x49 turns it into a capital I.
    if (what == "flipped byte in the installer") script[12] = static_cast<char>(script[12] ^ 0x20);
    // Line 1 is the signature's base64; its last characters are the Ed25519
    // signature (the padding-free tail of 74 bytes).
    if (what == "flipped byte in the signature") signature = flip_in_line(signature, 1, 5);
    if (what == "flipped byte in the trusted comment") signature = flip_in_line(signature, 2, 1);
    if (what == "flipped byte in the global signature") signature = flip_in_line(signature, 3, 5);
    if (what == "legacy signature") signature = rig.key.sign(script, "version:2.0.0 file:Brindlo-2.0.run", true);
    if (what == "signed as an older version") signature = rig.sign("Brindlo-2.0.run", script, "1.1.0");
    if (what == "offered as an older version") version = "1.1.0";
    if (what == "offered as this version") version = "1.2";
    // An old version is offered with a signature that names that same version, so nothing but the
    // comparison with the running 1.2 can refuse it.
    if (version != "2.0.0") signature = rig.sign("Brindlo-2.0.run", script, version);
    if (what == "signed for another file") signature = rig.sign("Brindlo-1.1.run", script);
    // This comment has neither a version: nor a file: entry, and the version is the first to be
    // missed.
    if (what == "signed without naming them") signature = rig.key.sign(script, "Brindlo 2.0.0");
    // The 74 bytes make 100 base64 characters, so offset 99 is the second one, which carries bits
    // of the two-byte algorithm name at the front.
    if (what == "unknown algorithm") signature = flip_in_line(signature, 1, 100 - 1);
    // The updater is replaced before publish, because a new one knows nothing of the feed or the
    // downloads of the one before.
    if (what == "wrong key") rig.make_updater(SigningKey(rig.work / "other").public_key_text());
    if (what == "a key that is not one") rig.make_updater("untrusted comment: x\nRWQnot a key\n");
    rig.publish("Brindlo-2.0.run", script, signature, version);
    const auto path = rig.download(rig.url("/update/files/Brindlo-2.0.run"));
    // The download succeeds in every case: the signature is fetched with the installer but judged
    // only at install time.
    ASSERT_TRUE(path) << what;
    std::string target = *path;
    if (what == "changed after the download") write_text(target, "#!/bin/sh\ntouch '" + rig.marker().string() + "'\n");
    if (what == "not downloaded by the updater") {
      // The copy is byte for byte the good installer with its good signature, so only its unknown
      // path can be the reason for refusal.
      target = (rig.work / "copy.run").string();
      std::filesystem::copy_file(*path, target);
      write_text(target + ".minisig", read_text(*path + ".minisig"));
    }

    rig.updater->install_update(target);
    EXPECT_EQ(rig.recorder.scripts().back(), launch_failed(c.reason)) << what;
    EXPECT_EQ(rig.launcher->starts.load(), 0) << what << ": the installer was started";
    EXPECT_FALSE(std::filesystem::exists(rig.marker())) << what << ": the installer ran";
    EXPECT_FALSE(executable(target)) << what;
    EXPECT_EQ(rig.closes.load(), 0) << what;
    // A refused download leaves nothing in the temporary folder.
    EXPECT_EQ(std::filesystem::exists(*path), what == "not downloaded by the updater") << what;
  }
}

// With no key nothing could be installed, so nothing is offered: the feed is
// not even asked.
TEST(InstallUpdate, WithoutAKeyNoUpdateIsOffered) {
  UpdateRig rig;
  // make_updater passes an empty key on as it is, whereas the rig's constructor would put its own
  // key in its place.
  rig.make_updater("");
  const auto asked = rig.server.request_count(devcloud::Endpoint::update_feed);
  rig.updater->check_for_updates(true);
  rig.updater.reset();  // joins any check it started
  EXPECT_EQ(rig.server.request_count(devcloud::Endpoint::update_feed), asked);
  EXPECT_TRUE(rig.recorder.scripts().empty());
}

TEST(InstallUpdate, AProgramThatCannotStartIsReportedAndTheWindowStays) {
  UpdateRig rig;
  // The signature is valid here, so every check passes and the failure comes from the system,
  // which finds neither a #! line nor a program format.
  const std::string junk = "not a program\n";
  rig.publish("Brindlo-2.0.run", junk, rig.sign("Brindlo-2.0.run", junk));
  const auto path = rig.download(rig.url("/update/files/Brindlo-2.0.run"));
  ASSERT_TRUE(path);
  rig.updater->install_update(*path);
  EXPECT_EQ(rig.recorder.scripts().back(), launch_failed("cannot start the installer: Exec format error"));
  // The close was asked for, but the rig counts it only if the installer started.
  EXPECT_EQ(rig.closes.load(), 0);
  EXPECT_FALSE(std::filesystem::exists(*path));
}

}  // namespace
}  // namespace brindlo::testing
