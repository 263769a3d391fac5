/*
 * Runs a real Updater against a test server, a recorder in place of the page, and keys and
 * signatures made by the minisign program. A test publishes files and a feed, which also makes the
 * updater read that feed; it then downloads and installs, and reads the outcome from the recorded
 * scripts. Scripts can arrive from the updater's own threads, so the recorder guards them with a
 * mutex. The helpers that wait for an answer first note how many scripts there are, so that an
 * earlier one is not taken for the new one.
 */
#include "tests/update/update_fixture.h"

#include <algorithm>

#include "tests/support/child_process.h"

namespace brindlo::testing {

// An ASSERT here ends this function but not its caller, so after a failure the test goes on with
// whatever files exist.
void run_program(const std::vector<std::string>& argv) {
  const pid_t pid = start_child(argv);
  ASSERT_GE(pid, 0) << "cannot start " << argv[0];
  const auto code = finish_child(pid, 10s);
  ASSERT_TRUE(code.has_value()) << argv[0] << " did not finish";
  ASSERT_EQ(*code, 0) << argv[0] << " failed";
}

SigningKey::SigningKey(const std::filesystem::path& where) : folder(where) {
  std::filesystem::create_directories(folder);
  // -W makes a secret key without a password, so minisign does not stop to ask for one, and -f
  // overwrites keys already in the folder.
  run_program({"minisign", "-G", "-W", "-f", "-p", (folder / "key.pub").string(), "-s", (folder / "key.sec").string()});
}

// Each call overwrites the same payload file and its payload.minisig, so one key must not sign
// from two threads at once. The name payload does not matter to the updater, which goes by the
// trusted comment.
std::string SigningKey::sign(const std::string& content, const std::string& trusted_comment, bool legacy) const {
  const auto file = folder / "payload";
  write_text(file, content);
  std::vector<std::string> argv = {"minisign", "-S",          "-s", (folder / "key.sec").string(),
                                   "-m",       file.string(), "-t", trusted_comment};
  if (legacy) argv.push_back("-l");
  run_program(argv);
  return read_text(folder / "payload.minisig");
}

std::string SigningKey::public_key_text() const { return read_text(folder / "key.pub"); }

// Gives back a copy made under the lock, so a caller can walk through it while further scripts
// arrive.
std::vector<std::string> PageRecorder::scripts() const {
  std::lock_guard lock(mutex_);
  return scripts_;
}

// Scripts recorded before the call count too, and the earliest match wins. Nothing is returned if
// none comes within 20 seconds.
std::optional<std::string> PageRecorder::wait_for(const std::string& prefix) const {
  std::unique_lock lock(mutex_);
  std::optional<std::string> found;
  changed_.wait_for(lock, 20s, [&] {
    for (const auto& s : scripts_) {
      if (s.starts_with(prefix)) {
        found = s;
        return true;
      }
    }
    return false;
  });
  return found;
}

void PageRecorder::add(std::string script) {
  {
    std::lock_guard lock(mutex_);
    scripts_.push_back(std::move(script));
  }
  // Notified after the lock is released, so a woken waiter can take the mutex at once.
  changed_.notify_all();
}

UpdateRig::UpdateRig(std::string public_key) {
  std::filesystem::create_directories(data);
  std::filesystem::create_directories(temp);
  server.start();
  make_updater(public_key.empty() ? key.public_key_text() : std::move(public_key));
}

Updater& UpdateRig::make_updater(std::string public_key) {
  // The old updater is gone before the new one is made, so two never use the same data folder and
  // page at once.
  updater.reset();
  UpdateSettings settings{url("/update/version.json"), "1.2", std::move(public_key)};
  // The close as the program makes it, with no run going and a page that
  // answers at once.
  UpdateEnvironment environment{http,
                                recorder.page,
                                *launcher,
                                [this] {
                                  // The launch happens inside this call, and only a true result is
                                  // counted. It reads the updater member when it runs, not when it
                                  // is made.
                                  if (updater->start_pending_install(false)) ++closes;
                                },
                                [] { return false; },
                                data,
                                temp,
                                [this] { return now; }};
  UpdateTiming timing;
  timing.feed_timeout = 5s;
  timing.installer_timeout = 20s;
  updater = std::make_unique<Updater>(std::move(settings), std::move(environment), timing);
  return *updater;
}

std::string UpdateRig::installer_script() const {
  // Written aside and renamed, so the marker never shows up empty.
  const std::string marker_path = marker().string();
  // $0 is how the script was started, which the test reads back from the marker. The path stands
  // in single quotes, so it must not hold one itself.
  return "#!/bin/sh\nprintf '%s' \"$0\" > '" + marker_path + ".part' && mv '" + marker_path + ".part' '" + marker_path +
         "'\n";
}

std::string UpdateRig::sign(const std::string& name, const std::string& content, const std::string& version) const {
  return key.sign(content, "version:" + version + " file:" + name);
}

// Files go up before the feed that names them. Members of extra replace those set here, and an
// empty signature leaves the .minisig out.
void UpdateRig::publish(const std::string& name, const std::string& content, const std::string& signature,
                        const std::string& version, const Json& extra) {
  server.updates().put_file(name, content);
  if (!signature.empty()) server.updates().put_file(name + ".minisig", signature);
  Json feed = {{"latest_version", version}, {"download_url", url("/update/files/" + name)}};
  feed.update(extra);
  offer(feed);
}

void UpdateRig::offer(const Json& feed) {
  server.updates().set_feed(feed.dump());
  // Taken before the check starts, so the search below begins at the first script that can belong
  // to it.
  const std::size_t before = recorder.scripts().size();
  updater->check_for_updates(true);
  ASSERT_TRUE(eventually([&] {
    const auto scripts = recorder.scripts();
    return std::any_of(scripts.begin() + static_cast<std::ptrdiff_t>(before), scripts.end(),
                       [](const std::string& s) { return s.starts_with("onUpdateCheckComplete("); });
  })) << "the feed was not read";
}

// Starts a download and polls until it has ended, with the path on success and nothing on a
// reported error. Running out of time also gives nothing, but fails the test as well.
std::optional<std::string> UpdateRig::download(const std::string& download_url) {
  const std::size_t before = recorder.scripts().size();
  updater->download_update(download_url);
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  while (std::chrono::steady_clock::now() < deadline) {
    const auto scripts = recorder.scripts();
    for (std::size_t i = before; i < scripts.size(); ++i) {
      const std::string& s = scripts[i];
      if (s.starts_with("onUpdateDownloadError(")) return std::nullopt;
      if (s.starts_with("onUpdateDownloadComplete(")) {
        // onUpdateDownloadComplete("path"): the path holds no quote or backslash here.
        return s.substr(std::string("onUpdateDownloadComplete(\"").size(),
                        s.size() - std::string("onUpdateDownloadComplete(\"").size() - 2);
      }
    }
    std::this_thread::sleep_for(5ms);
  }
  ADD_FAILURE() << "the download did not end";
  return std::nullopt;
}

namespace {

bool within(std::chrono::milliseconds limit, const std::function<bool()>& done) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (done()) return true;
    std::this_thread::sleep_for(5ms);
  }
  // One last look after the deadline, so a condition met during the final sleep still counts.
  return done();
}

}  // namespace

bool eventually(const std::function<bool()>& done) { return within(10s, done); }

bool appears(const std::filesystem::path& file, std::chrono::milliseconds limit) {
  return within(limit, [&] { return std::filesystem::exists(file); });
}

}  // namespace brindlo::testing
