/*
 * Eight threads share one HTTP client and send 48 requests to a plain and a TLS server on
 * loopback. Each request carries its own id and the reply repeats it, so a body that is mixed up,
 * cut short or given to the wrong thread is counted as wrong. The route also tracks how many
 * requests it serves at once, to prove that they overlapped.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "net/http.h"
#include "tests/net/loopback.h"
#include "tests/net/requests.h"
#include "tests/support/temp_dir.h"

#if defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define NET_TSAN 1
#endif
#endif
#if defined(__SANITIZE_THREAD__) || defined(NET_TSAN)
// The test servers' cpp-httplib is a library built without TSan; its
// function-local statics look like races to TSan. The client is not in it.
extern "C" const char* __tsan_default_suppressions() { return "called_from_lib:libcpp-httplib.so\n"; }
#endif

namespace brindlo::net {
namespace {

using brindlo::testing::Certificate;
using brindlo::testing::TempDir;
using brindlo::testing::WebServer;

// Big enough to come in several chunks.
std::string reply_for(const std::string& id) { return "reply-" + id + "-" + std::string(64 * 1024, 'r'); }

TEST(HttpConcurrency, ThreadsShareOneClient) {
  TempDir dir;
  const Certificate cert = brindlo::testing::make_certificate(dir.path(), "loopback", "IP:127.0.0.1,DNS:localhost");
  // Declared before the servers, whose handlers hold references to the counters.
  std::atomic<int> in_flight{0};
  std::atomic<int> most_in_flight{0};
  const auto routes = [&](httplib::Server& server) {
    server.Get("/echo", [&](const httplib::Request& req, httplib::Response& res) {
      const int now = ++in_flight;
      int most = most_in_flight.load();
      // A failed exchange reloads most, so the loop ends once the stored maximum is at least now.
      while (now > most && !most_in_flight.compare_exchange_weak(most, now)) {
      }
      // Long enough for the callers to overlap.
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      res.set_content(reply_for(req.get_param_value("id")), "text/plain");
      --in_flight;
    });
  };
  WebServer plain(routes);
  WebServer secure(cert, routes);
  const HttpClient client(TrustOptions{cert.cert_file.string()});

  constexpr int kThreads = 8;
  constexpr int kRequests = 6;
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int n = 0; n < kRequests; ++n) {
        const std::string id = std::to_string(t) + "." + std::to_string(n);
        // Threads alternate between the servers, and neighbouring threads start on different ones.
        const Request request =
            brindlo::testing::get(((t + n) % 2 == 0 ? plain : secure).url("/echo"), {}, {}, {{"id", id}});
        try {
          std::string body;
          // Rounds 0 and 3 use send, the others stream; as 0 and 3 differ in parity, each thread
          // tries both calls on both servers.
          if (n % 3 == 0) {
            body = client.send(request).body;
          } else {
            client.stream(request, [&](std::string_view chunk) {
              body += chunk;
              return true;
            });
          }
          if (body != reply_for(id)) ++wrong;
        } catch (const HttpError&) {
          // Caught here because an exception leaving a thread's function would end the whole
          // program.
          ++wrong;
        }
      }
    });
  }
  for (auto& thread : threads) thread.join();

  EXPECT_EQ(wrong.load(), 0);
  EXPECT_GT(most_in_flight.load(), 1) << "the requests never overlapped";
}

}  // namespace
}  // namespace brindlo::net
