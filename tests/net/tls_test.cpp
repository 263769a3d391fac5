/*
 * Checks HttpClient over TLS on loopback: which certificates it accepts, which headers go along on
 * a redirect, how long a chain it follows, and whether one time limit spans that chain. HttpTls
 * makes a certificate in a temporary folder and a client that trusts it. HttpRedirect adds two TLS
 * servers with the same routes, whose redirects lead to each other, back to themselves or to a
 * plain server that must not be contacted. Handlers run on the servers' threads and note what
 * reached /landing under a mutex, and the tests read copies of those notes.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "net/http.h"
#include "tests/net/loopback.h"
#include "tests/net/requests.h"
#include "tests/support/temp_dir.h"

namespace brindlo::net {
namespace {

using brindlo::testing::Certificate;
using brindlo::testing::Connection;
using brindlo::testing::get;
using brindlo::testing::make_certificate;
using brindlo::testing::RawServer;
using brindlo::testing::TempDir;
using brindlo::testing::WebServer;
using std::chrono::milliseconds;
using Clock = std::chrono::steady_clock;

// Made up; compared, never printed.
const std::string kCookie = "session=made-up-cookie-7f3a";
const std::string kAuthorization = "Bearer made-up-token-91c2";

class HttpTls : public ::testing::Test {
 protected:
  // The order of these members matters: the certificate is written into the folder, and the client
  // is given the certificate's path. Destruction runs in reverse, so the folder outlasts both.
  TempDir dir_;
  // Names the address and localhost, so either host in a URL matches the certificate.
  const Certificate cert_ = make_certificate(dir_.path(), "loopback", "IP:127.0.0.1,DNS:localhost");
  const HttpClient trusting_{TrustOptions{cert_.cert_file.string()}};
};

TEST_F(HttpTls, TrustedCertificateIsAccepted) {
  WebServer server(cert_, [](httplib::Server& routes) {
    routes.Get("/", [](const httplib::Request&, httplib::Response& res) { res.set_content("secure", "text/plain"); });
  });
  // Both hosts reach the same server; one is matched by the IP entry and the other by the DNS
  // entry.
  for (const std::string host : {"127.0.0.1", "localhost"}) {
    const Response response = trusting_.send(get(server.url("/", host)));
    EXPECT_EQ(response.status, 200) << host;
    EXPECT_EQ(response.body, "secure") << host;
  }
}

TEST_F(HttpTls, UntrustedCertificateIsRefused) {
  // Carries the same names as cert_, so trust is the only thing that differs.
  const Certificate stranger = make_certificate(dir_.path(), "stranger", "IP:127.0.0.1,DNS:localhost");
  // Trusted, but made out for another name.
  const Certificate misnamed = make_certificate(dir_.path(), "misnamed", "DNS:elsewhere.invalid");
  // Atomic because the threads of both servers may add to it.
  std::atomic<int> served{0};
  const auto routes = [&](httplib::Server& server) {
    server.Get("/", [&](const httplib::Request&, httplib::Response& res) {
      ++served;
      res.set_content("secure", "text/plain");
    });
  };
  WebServer loopback(cert_, routes);
  WebServer elsewhere(misnamed, routes);
  // Each case breaks one condition. The first two clients do not trust the server's certificate;
  // the third trusts it, but it is made out for elsewhere.invalid while the URL says 127.0.0.1.
  const struct {
    const char* why;
    HttpClient client;
    std::string url;
  } cases[] = {
      {"the system's store", HttpClient(), loopback.url("/")},
      {"another certificate", HttpClient(TrustOptions{stranger.cert_file.string()}), loopback.url("/")},
      {"a certificate for another name", HttpClient(TrustOptions{misnamed.cert_file.string()}), elsewhere.url("/")},
  };
  for (const auto& c : cases) {
    try {
      c.client.send(get(c.url));
      ADD_FAILURE() << c.why << ": accepted";
    } catch (const HttpError& error) {
      // The message must name the certificate, so a failed connection or another HttpError cannot
      // pass for a refusal.
      EXPECT_THAT(error.what(), ::testing::HasSubstr("certificate")) << c.why;
    }
  }
  // The refusal has to come during the handshake, before a request reaches a handler.
  EXPECT_EQ(served.load(), 0);
}

// Fixtures build servers a case never calls, so a server may be dropped before
// its thread has run at all; dropping it must still end that thread.
TEST_F(HttpTls, ServersDroppedAtOnceEndTheirThreads) {
  const auto routes = [](httplib::Server&) {};
  // Repeated because the outcome depends on how the threads are scheduled. The destructor joins,
  // so a thread that missed its stop would show as a hang in this loop.
  for (int round = 0; round < 20; ++round) {
    { WebServer plain(routes); }
    { WebServer secure(cert_, routes); }
  }
}

// Two TLS servers; what reached their /landing is recorded.
class HttpRedirect : public HttpTls {
 protected:
  struct Seen {
    std::string host;
    bool cookie;         // as sent
    bool authorization;  // as sent
    std::string trace;
  };

  // The ports are copied once both servers exist: origin_ is built first, yet its routes redirect
  // to other_. Handlers read the atomics from server threads.
  HttpRedirect() {
    origin_port_ = origin_.port();
    other_port_ = other_.port();
  }

  void routes(httplib::Server& server) {
    server.Get("/landing", [this](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard lock(mutex_);
      // Filled in the order of Seen's fields. A missing header reads as an empty string, so its
      // flag becomes false.
      landed_.push_back({req.get_header_value("Host"), req.get_header_value("Cookie") == kCookie,
                         req.get_header_value("Authorization") == kAuthorization, req.get_header_value("X-Trace")});
      res.set_content("landed", "text/plain");
    });
    // The number in the path becomes the status, so /code/307 answers 307.
    server.Get(R"(/code/(\d+))", [](const httplib::Request& req, httplib::Response& res) {
      res.status = std::stoi(req.matches[1]);
      res.set_header("Location", "/landing");  // relative: same origin
    });
    server.Get("/to-localhost", [this](const httplib::Request&, httplib::Response& res) {
      // The same server and port under another host name, which already makes it another origin.
      res.set_redirect("https://localhost:" + std::to_string(origin_port_.load()) + "/landing");
    });
    server.Get("/to-other-port", [this](const httplib::Request&, httplib::Response& res) {
      res.set_redirect("https://127.0.0.1:" + std::to_string(other_port_.load()) + "/landing");
    });
    server.Get("/to-http",
               [this](const httplib::Request&, httplib::Response& res) { res.set_redirect(plain_.url("/landing")); });
    // n hops to go; each redirect carries a body of its own.
    server.Get(R"(/hops/(\d+))", [](const httplib::Request& req, httplib::Response& res) {
      // /hops/2 leads to /hops/1 and then to /hops/0, so n is the number of redirects before the
      // final answer.
      const int left = std::stoi(req.matches[1]);
      if (left == 0) {
        res.set_content("final", "text/plain");
        return;
      }
      res.status = 302;
      res.set_header("Location", "/hops/" + std::to_string(left - 1));
      res.set_content("REDIRECT BODY " + std::to_string(left), "text/plain");
    });
    server.Get(R"(/slow-hops/(\d+))", [](const httplib::Request& req, httplib::Response& res) {
      // Sleeps before every answer, the final one too, so /slow-hops/4 takes five waits, about 2 s
      // in all.
      std::this_thread::sleep_for(milliseconds(400));
      const int left = std::stoi(req.matches[1]);
      if (left == 0) {
        res.set_content("final", "text/plain");
        return;
      }
      res.set_redirect("/slow-hops/" + std::to_string(left - 1));
    });
  }

  // Returns a copy made under the lock, so the caller can go through it while the servers still
  // run.
  std::vector<Seen> landed() {
    std::lock_guard lock(mutex_);
    return landed_;
  }

  // The header names can be changed, so a case can spell them in another letter case.
  Request with_credentials(const std::string& url, const std::string& cookie_name = "Cookie",
                           const std::string& authorization_name = "Authorization") const {
    return get(url, {}, {{cookie_name, kCookie}, {authorization_name, kAuthorization}, {"X-Trace", "t-1"}});
  }

  // What the handlers use is declared above origin_ and other_, so it exists before their threads
  // start and is destroyed after they are joined.
  std::mutex mutex_;
  std::vector<Seen> landed_;
  std::atomic<int> origin_port_{0};
  std::atomic<int> other_port_{0};
  // Answers nothing; it is there to count connections.
  RawServer plain_{[](const Connection&) {}};
  WebServer origin_{cert_, [this](httplib::Server& server) { routes(server); }};
  WebServer other_{cert_, [this](httplib::Server& server) { routes(server); }};
};

TEST_F(HttpRedirect, SameOriginRedirectKeepsCredentials) {
  for (const int code : {301, 302, 303, 307, 308}) {
    const Response response = trusting_.send(with_credentials(origin_.url("/code/" + std::to_string(code))));
    EXPECT_EQ(response.status, 200) << code;
    EXPECT_EQ(response.body, "landed") << code;
  }
  const auto seen = landed();
  // One landing for each of the five codes, so none was followed twice or skipped.
  ASSERT_EQ(seen.size(), 5u);
  for (const auto& s : seen) {
    EXPECT_EQ(s.host, "127.0.0.1:" + std::to_string(origin_.port()));
    EXPECT_TRUE(s.cookie) << "Cookie lost on a same-origin redirect";
    EXPECT_TRUE(s.authorization) << "Authorization lost on a same-origin redirect";
    EXPECT_EQ(s.trace, "t-1");
  }
}

TEST_F(HttpRedirect, CrossOriginRedirectDropsCredentials) {
  // The first case changes the host and keeps the port; the second keeps the host and changes the
  // port. The second also varies the case of the header names, so dropping them must not depend on
  // their spelling.
  const struct {
    std::string path;
    std::string lands_on;
    std::string cookie_name;
    std::string authorization_name;
  } cases[] = {
      {"/to-localhost", "localhost:" + std::to_string(origin_.port()), "Cookie", "Authorization"},
      {"/to-other-port", "127.0.0.1:" + std::to_string(other_.port()), "cookie", "AUTHORIZATION"},
  };
  for (const auto& c : cases) {
    {
      // Clears the previous case's entry, so that the size and index below refer to this case
      // alone.
      std::lock_guard lock(mutex_);
      landed_.clear();
    }
    const Response response =
        trusting_.send(with_credentials(origin_.url(c.path), c.cookie_name, c.authorization_name));
    EXPECT_EQ(response.status, 200) << c.path;
    EXPECT_EQ(response.body, "landed") << c.path;
    const auto seen = landed();
    ASSERT_EQ(seen.size(), 1u) << c.path;
    // Proves that the request really reached the other origin, without which the missing
    // credentials would show nothing.
    EXPECT_EQ(seen[0].host, c.lands_on);
    EXPECT_FALSE(seen[0].cookie) << c.path << ": Cookie went to another origin";
    EXPECT_FALSE(seen[0].authorization) << c.path << ": Authorization went to another origin";
    EXPECT_EQ(seen[0].trace, "t-1") << c.path << ": other headers still go";
  }
}

TEST_F(HttpRedirect, RedirectToPlainHttpIsRefused) {
  EXPECT_THROW(trusting_.send(with_credentials(origin_.url("/to-http"))), HttpError);
  EXPECT_THROW(trusting_.stream(with_credentials(origin_.url("/to-http")), [](std::string_view) { return true; }),
               HttpError);
  // Connections still in the queue are counted during the stop, so it has to come before the
  // check.
  plain_.stop();
  EXPECT_EQ(plain_.connections(), 0);
}

TEST_F(HttpRedirect, FollowsFiveRedirectsButNotSix) {
  std::string received;
  const auto sink = [&](std::string_view chunk) {
    received += chunk;
    return true;
  };
  // The redirects' own bodies never reach the sink.
  EXPECT_EQ(trusting_.stream(get(origin_.url("/hops/5")), sink).status, 200);
  EXPECT_EQ(received, "final");
  EXPECT_EQ(trusting_.send(get(origin_.url("/hops/5"))).body, "final");

  // Emptied so that the check below sees only what the failing chain delivered.
  received.clear();
  EXPECT_THROW(trusting_.stream(get(origin_.url("/hops/6")), sink), HttpError);
  // The chain fails before a final answer, and the bodies of its redirects must not reach the sink
  // either.
  EXPECT_EQ(received, "");
  EXPECT_THROW(trusting_.send(get(origin_.url("/hops/6"))), HttpError);
}

TEST_F(HttpRedirect, TimeoutCoversTheWholeChain) {
  // Each of the five answers is well inside the limit; all together are not.
  const auto start = Clock::now();
  // At 400 ms an answer, the limit of 1 s falls while the third is awaited. A limit that started
  // afresh on each hop would let the chain finish and nothing would be thrown.
  EXPECT_THROW(trusting_.send(get(origin_.url("/slow-hops/4"), {.timeout = milliseconds(1000)})), HttpError);
  // Below the 2 s of the whole chain, so the request must have been cut off and not merely judged
  // late at its end.
  EXPECT_LT(std::chrono::duration<double>(Clock::now() - start).count(), 1.8);
}

}  // namespace
}  // namespace brindlo::net
