// The brindlo-devcloud program, run as the demo and the benchmarks run it.
#include "net/http.h"
#include "tests/devcloud/fixture.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

// POSIX leaves it to the program to declare this variable. It is handed to posix_spawn so the
// child gets the same environment as the test.
extern char** environ;

namespace devcloud::test {
namespace {

using Clock = std::chrono::steady_clock;

// Runs the program as a child process with its stdout on a pipe and its stderr discarded. Tests
// call line() for the start-up output in the order it is printed, then signal() and wait(). wait()
// collects the exit status; if it never did, the destructor kills the child and reaps it, so a
// failed assertion leaves no process behind.
class Program {
 public:
  // Failure is not thrown: pid_ stays or becomes -1 and running() reports false, so tests assert
  // running() before they go on.
  explicit Program(const std::vector<std::string>& args) {
    int out[2];
    if (pipe(out) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    std::vector<std::string> all = {DEVCLOUD_PROGRAM};
    all.insert(all.end(), args.begin(), args.end());
    // argv points into the strings held by all, so that vector must not change until posix_spawn
    // has returned. The null pointer ends the list.
    std::vector<char*> argv;
    for (auto& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    // posix_spawn returns an error number instead of setting errno. On failure the value left in
    // pid_ is unspecified, so it is reset.
    if (posix_spawn(&pid_, DEVCLOUD_PROGRAM, &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    // The parent must drop its own write end. While it stayed open, read() would never report the
    // end of output after the child exits.
    close(out[1]);
    out_ = out[0];
  }
  ~Program() {
    // Once wait() has reaped the child its pid may belong to another process, so it must not be
    // signalled again.
    if (pid_ > 0 && !exited_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (out_ >= 0) close(out_);
  }

  bool running() const { return pid_ > 0; }

  // The next stdout line, or nullopt once the time is up or output ends.
  std::optional<std::string> line(std::chrono::milliseconds within = 10s) {
    // The deadline is set once, so output that trickles in without a newline cannot extend the
    // wait.
    const auto deadline = Clock::now() + within;
    while (true) {
      // One read may bring several lines or part of one. After "url=a\ncookie=b\n" the first call
      // returns "url=a" and leaves the rest in buffer_, where the next call finds it without
      // reading.
      if (const auto nl = buffer_.find('\n'); nl != std::string::npos) {
        std::string l = buffer_.substr(0, nl);
        buffer_.erase(0, nl + 1);
        return l;
      }
      // The cast drops fractions, so less than one millisecond left counts as time up.
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      if (left <= 0) return std::nullopt;
      pollfd p{out_, POLLIN, 0};
      if (poll(&p, 1, static_cast<int>(left)) <= 0) return std::nullopt;
      char buf[4096];
      const ssize_t n = read(out_, buf, sizeof buf);
      // Zero is the end of output and a negative value an error. Text without a closing newline
      // stays in buffer_ and is not returned.
      if (n <= 0) return std::nullopt;
      buffer_.append(buf, static_cast<std::size_t>(n));
    }
  }

  // The exit code, or nullopt if it has not exited in time.
  std::optional<int> wait(std::chrono::milliseconds within = 10s) {
    const auto deadline = Clock::now() + within;
    while (Clock::now() < deadline) {
      int status = 0;
      // WNOHANG makes waitpid return 0 while the child runs, so the loop asks again every 10 ms
      // until the deadline.
      const pid_t r = waitpid(pid_, &status, WNOHANG);
      if (r == pid_) {
        exited_ = true;
        // A child ended by a signal is reported as shells do it: SIGTERM is 15 and gives 143. That
        // keeps it apart from a child that handled the signal and exited with 0.
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
      std::this_thread::sleep_for(10ms);
    }
    return std::nullopt;
  }

  void signal(int sig) { kill(pid_, sig); }

 private:
  pid_t pid_ = -1;
  int out_ = -1;
  bool exited_ = false;
  std::string buffer_;
};

std::string after(const std::string& line, const std::string& prefix) {
  return line.rfind(prefix, 0) == 0 ? line.substr(prefix.size()) : std::string();
}

TEST(ProgramTest, ServesUntilStoppedBySignal) {
  for (const int sig : {SIGTERM, SIGINT}) {
    Program p({"--items", "30", "--seed", "5", "--min-size", "1K", "--max-size", "8K", "--fault",
               "endpoint=user,status=503,times=1"});
    ASSERT_TRUE(p.running());
    // The program prints the URL first and the cookie second, so these two reads must keep that
    // order.
    const std::string url = after(p.line().value_or(""), "url=");
    const std::string cookie = after(p.line().value_or(""), "cookie=");
    ASSERT_EQ(url.rfind("http://127.0.0.1:", 0), 0u) << url;
    ASSERT_EQ(cookie.rfind("gp_access_token=", 0), 0u) << "no cookie line";

    FetchOptions o;
    o.cookie = cookie;
    o.timeout = 10s;
    const Reply listing = fetch(url + "/media/search?per_page=100&page=1&fields=id", o);
    ASSERT_EQ(listing.status, 200);
    EXPECT_EQ(nlohmann::json::parse(listing.body)["_pages"]["total_items"], 30);
    // The fault has times=1, so it uses itself up on this request and the next one gets a normal
    // answer.
    EXPECT_EQ(fetch(url + "/media/user", o).status, 503);  // the --fault flag
    EXPECT_EQ(fetch(url + "/media/user", o).status, 200);
    EXPECT_EQ(fetch(url + "/media/user", FetchOptions{}).status, 401);

    p.signal(sig);
    EXPECT_EQ(p.wait(), 0) << "signal " << sig;

    // Only the seed is repeated here, not the item count or sizes, so the cookie has to depend on
    // the seed alone.
    Program print({"--seed", "5", "--print-cookie"});
    EXPECT_TRUE(same_secret(print.line().value_or(""), cookie)) << "--print-cookie differs from the served cookie";
    EXPECT_EQ(print.wait(), 0);
  }
}

TEST(ProgramTest, ServesAnUpdateFolder) {
  // mkdtemp replaces the X characters in place, so this has to be a writable array, and the path
  // can be taken from it only afterwards.
  char pattern[] = "/tmp/devcloud-update-XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  const std::filesystem::path folder = pattern;
  // The unnamed streams are destroyed at the end of their statements, which flushes and closes
  // both files before the program starts.
  std::ofstream(folder / "version.json") << R"({"latest_version": "2.0"})";
  std::ofstream(folder / "Brindlo-2.0.run") << "installer";
  {
    Program p({"--items", "1", "--update-dir", folder.string(), "--fault", "endpoint=feed,status=500,times=1"});
    ASSERT_TRUE(p.running());
    const std::string url = after(p.line().value_or(""), "url=");
    ASSERT_FALSE(url.empty());
    EXPECT_EQ(fetch(url + "/update/version.json").status, 500);  // the --fault flag
    const Reply feed = fetch(url + "/update/version.json");
    EXPECT_EQ(feed.status, 200);
    EXPECT_EQ(feed.body, R"({"latest_version": "2.0"})");
    EXPECT_EQ(fetch(url + "/update/files/Brindlo-2.0.run").body, "installer");
    EXPECT_EQ(fetch(url + "/update/files/Brindlo-2.0.run.minisig").status, 404);
    p.signal(SIGTERM);
    EXPECT_EQ(p.wait(), 0);
  }
  std::filesystem::remove_all(folder);
  // The parent folder has just been removed, so this path cannot exist. A missing folder exits
  // with 1, whereas a malformed argument exits with 2.
  Program missing({"--update-dir", (folder / "gone").string()});
  EXPECT_EQ(missing.wait(), 1);
}

// What the demo relies on: a ready account, and the codes of new sign-ups
// printed as they are "mailed".
TEST(ProgramTest, DemoAccountAndMailedCodesArePrinted) {
  Program p({"--items", "3", "--demo-account", "--print-codes"});
  ASSERT_TRUE(p.running());
  const std::string url = after(p.line().value_or(""), "url=");
  p.line();  // cookie=
  // The lines come in a fixed order: url, cookie, account, password, login_email, login_password.
  // Each must be read, even if unused, to reach the next.
  const std::string email = after(p.line().value_or(""), "account=");
  const std::string password = after(p.line().value_or(""), "password=");
  EXPECT_EQ(email, kDemoEmail);
  ASSERT_FALSE(password.empty());
  // And what the login page takes.
  EXPECT_EQ(p.line().value_or(""), std::string("login_email=") + devcloud::kLoginEmail);
  EXPECT_EQ(p.line().value_or(""), std::string("login_password=") + devcloud::kLoginPassword);

  const brindlo::net::HttpClient http;
  const auto post = [&](const std::string& path, const nlohmann::json& body) {
    brindlo::net::Request request;
    request.method = "POST";
    request.url = url + "/account/" + path;
    request.body = body.dump();
    request.timeout = 10s;
    return http.send(request);
  };
  const auto login = post("login", {{"email", email}, {"password", password}});
  EXPECT_EQ(login.status, 200);
  EXPECT_TRUE(nlohmann::json::parse(login.body).contains("token"));

  EXPECT_EQ(post("register", {{"email", "new@example.com"}, {"password", "long enough"}}).status, 201);
  // The prefix includes the address, so a code printed for another account gives an empty string
  // and fails the length check.
  const std::string code_line = after(p.line().value_or(""), "code=new@example.com ");
  ASSERT_EQ(code_line.size(), 6U);
  const auto verified = post("verify-email", {{"email", "new@example.com"}, {"code", code_line}});
  EXPECT_EQ(verified.status, 200);
  // The default of false makes a reply without the member fail too.
  EXPECT_EQ(nlohmann::json::parse(verified.body).value("success", false), true);
  p.signal(SIGTERM);
  EXPECT_EQ(p.wait(), 0);
}

TEST(ProgramTest, RejectsBadArguments) {
  const std::vector<std::vector<std::string>> cases = {
      {"--items", "many"},
      {"--port", "70000"},
      {"--fault", "bogus=1"},
      {"--min-size", "10K", "--max-size", "5K"},
      {"--from", "2020-13-01"},
      {"--size-mix", "1,2,3"},
      {"--rate-per-connection", "fast"},
      {"--rate-per-connection", "-1"},
      {"--zips-at-once", "two"},
      {"--items"},
      {"--nope"},
  };
  for (const auto& args : cases) {
    Program p(args);
    ASSERT_TRUE(p.running());
    // A program that accepted the arguments would keep serving; wait() would then give nullopt
    // after ten seconds and the destructor would kill it.
    EXPECT_EQ(p.wait(), 2) << args[0];
  }
}

}  // namespace
}  // namespace devcloud::test
