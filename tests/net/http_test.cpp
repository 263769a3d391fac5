/*
 * Runs build_url and HttpClient's send and stream against servers inside the test process, over
 * plain HTTP. Most cases give a RawServer a fixed answer, or a script of sends and pauses, so the
 * exact bytes and their timing are known, and then compare what the client returned or threw.
 * Cases about the request itself stop the server first and then read what it recorded or counted.
 * Streams of several megabytes come from WebServer routes, with a sink that gathers or counts the
 * chunks. The time-limit cases measure elapsed time as well, since an error that comes too late is
 * also a failure.
 */
#include "net/http.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "tests/net/loopback.h"
#include "tests/net/requests.h"

namespace brindlo::net {
namespace {

using brindlo::testing::Connection;
using brindlo::testing::get;
using brindlo::testing::RawServer;
using brindlo::testing::WebServer;
using std::chrono::milliseconds;
using Clock = std::chrono::steady_clock;

// `fields` is zero or more whole header lines, each with its own \r\n; the blank line that ends
// the head is added here. Without a Content-Length or chunked coding among them, the body runs
// until the server closes the connection.
std::string head(int status, const std::string& fields) {
  return "HTTP/1.1 " + std::to_string(status) + " Answer\r\n" + fields + "Connection: close\r\n\r\n";
}

// The length counts bytes, not characters, so UTF-8 bodies are stated correctly: answer(200, "ok")
// carries Content-Length: 2.
std::string answer(int status, const std::string& body) {
  return head(status, "Content-Length: " + std::to_string(body.size()) + "\r\n") + body;
}

// Captures a copy of the bytes, because the reply runs on the server's thread after the argument
// may be gone. Whether the send succeeded is ignored: in several cases the client hangs up early
// on purpose.
RawServer::Reply replying(const std::string& bytes) {
  return [bytes](const Connection& connection) { connection.send(bytes); };
}

// Compares whole lines, so the name's letter case, the space after the colon and the value must
// all match.
bool has_line(const std::vector<std::string>& lines, const std::string& line) {
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// Takes a steady clock's time point, so a change of the system time during a test cannot distort
// the result.
double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// Text whose every piece differs, so a lost, doubled or swapped chunk shows.
std::string numbered_text(size_t size) {
  std::string text;
  for (size_t line = 0; text.size() < size; ++line) text += "line " + std::to_string(line) + "\n";
  text.resize(size);
  return text;
}

TEST(HttpBuildUrl, EncodesEachKeyAndValue) {
  // A space becomes %20 and not +, UTF-8 is escaped byte by byte (é is C3 A9), and the marks - . _
  // ~ stay as they are. A URL that already has a query is continued with &, an empty value keeps
  // its =, and an empty list adds no question mark.
  const struct {
    std::string url;
    Fields query;
    std::string expected;
  } cases[] = {
      {"https://api.test/media", {{"fields", "id,file_size"}}, "https://api.test/media?fields=id%2Cfile_size"},
      {"https://api.test/m", {{"q", "two words"}}, "https://api.test/m?q=two%20words"},
      {"https://api.test/m", {{"name", "été"}}, "https://api.test/m?name=%C3%A9t%C3%A9"},
      {"https://api.test/m",
       {{"expr", "a&b=c"}, {"x", "1+2/3?#"}},
       "https://api.test/m?expr=a%26b%3Dc&x=1%2B2%2F3%3F%23"},
      {"https://api.test/m", {{"a key", "v"}, {"safe", "AZaz09-._~"}}, "https://api.test/m?a%20key=v&safe=AZaz09-._~"},
      {"https://api.test/m?page=2", {{"per_page", "30"}}, "https://api.test/m?page=2&per_page=30"},
      {"https://api.test/m", {{"empty", ""}}, "https://api.test/m?empty="},
      {"https://api.test/m", {}, "https://api.test/m"},
  };
  for (const auto& c : cases) EXPECT_EQ(build_url(c.url, c.query), c.expected) << c.url;
}

TEST(HttpSend, GetCarriesHeadersAndEncodedQuery) {
  RawServer server(replying(answer(200, "ok")));
  Request request;
  request.url = server.url("/media/search");
  request.query = {{"fields", "id,file_size"}, {"q", "two words & more=yes"}, {"name", "été"}};
  request.headers = {{"Accept", "application/vnd.test+json; version=2"}, {"X-Trace", "trace-1"}};

  const Response response = HttpClient().send(request);

  EXPECT_EQ(response.status, 200);
  EXPECT_EQ(response.body, "ok");
  // Joins the server's thread, so the list of requests can no longer change while it is checked.
  server.stop();
  // Exactly one request also shows that nothing was sent twice. It is an ASSERT because the next
  // line indexes the list.
  ASSERT_EQ(server.requests().size(), 1u);
  const std::string received = server.requests()[0];
  EXPECT_EQ(testing::request_line(received),
            "GET /media/search?fields=id%2Cfile_size&q=two%20words%20%26%20more%3Dyes&name=%C3%A9t%C3%A9 HTTP/1.1");
  const auto lines = testing::header_lines(received);
  EXPECT_TRUE(has_line(lines, "Accept: application/vnd.test+json; version=2"));
  EXPECT_TRUE(has_line(lines, "X-Trace: trace-1"));
}

TEST(HttpSend, PostBodyArrivesIntact) {
  // Large enough to take many writes; quotes, escapes, line breaks and UTF-8.
  std::string json = "{\"items\":[";
  // The space after \xA9 ends the hex escape, which would otherwise take in hex digits that follow
  // it. The 3000 items come to roughly 92 kB.
  for (int i = 0; i < 3000; ++i) json += "{\"n\":" + std::to_string(i) + ",\"t\":\"caf\xC3\xA9 \\\"q\\\"\\n\"},";
  // The null follows the last item's comma and keeps the JSON valid; the final line break would
  // show a body trimmed at its end.
  json += "null]}\n";
  // The empty body matters as much as the long one: a POST without content must still state
  // Content-Length: 0, which the header check below asks for.
  for (const std::string& body : {json, std::string()}) {
    RawServer server(replying(answer(200, "{\"done\":true}")));
    Request request;
    request.method = "POST";
    request.url = server.url("/v1/login");
    request.headers = {{"Content-Type", "application/json"}};
    request.body = body;

    const Response response = HttpClient().send(request);

    EXPECT_EQ(response.status, 200);
    EXPECT_EQ(response.body, "{\"done\":true}");
    server.stop();
    ASSERT_EQ(server.requests().size(), 1u);
    const std::string received = server.requests()[0];
    EXPECT_EQ(testing::request_line(received), "POST /v1/login HTTP/1.1");
    const auto lines = testing::header_lines(received);
    EXPECT_TRUE(has_line(lines, "Content-Type: application/json"));
    EXPECT_TRUE(has_line(lines, "Content-Length: " + std::to_string(body.size())));
    // Compared inside EXPECT_TRUE, so a mismatch reports the size instead of printing the whole
    // body.
    EXPECT_TRUE(testing::request_body(received) == body) << "the body changed on the way (" << body.size() << " bytes)";
  }
}

// send hands back error statuses as ordinary answers, body included, and leaves the judgement to
// its caller. stream differs: there an error status throws.
TEST(HttpSend, ReturnsStatusAndBodyOfAnyAnswer) {
  const struct {
    int status;
    std::string body;
  } cases[] = {
      {200, "fine"},
      {401, "{\"error\":\"sign in again\"}"},
      {404, ""},
      {500, "the server broke"},
      // Nothing to follow without a Location, so this is the answer itself.
      {300, "pick one"},
  };
  for (const auto& c : cases) {
    RawServer server(replying(answer(c.status, c.body)));
    const Response response = HttpClient().send(get(server.url("/status")));
    EXPECT_EQ(response.status, c.status);
    EXPECT_EQ(response.body, c.body) << "status " << c.status;
  }
}

// A whole answer is held in memory, so it has a limit: with a stated length,
// without one, and at the default. Exactly the limit is fine.
TEST(HttpSend, AnAnswerPastItsLimitFailsClearly) {
  const std::string body = numbered_text(1000);
  // A stated length lets the client refuse from the head alone; without one it must count bytes as
  // they arrive. The 404 row shows that error answers fall under the same limit, and the last two
  // rows sit one byte past the default and exactly on it.
  const struct {
    std::string bytes;
    std::size_t limit;
    bool fits;
  } cases[] = {
      {answer(200, body), 1000, true},
      {answer(200, body), 999, false},
      {head(200, "") + body, 1000, true},
      {head(200, "") + body, 999, false},
      {answer(404, body), 999, false},
      {head(200, "") + numbered_text(kMaxAnswerBytes + 1), kMaxAnswerBytes, false},
      {answer(200, numbered_text(kMaxAnswerBytes)), kMaxAnswerBytes, true},
  };
  for (const auto& c : cases) {
    RawServer server(replying(c.bytes));
    Request request = get(server.url("/media/search"));
    // The default is left unset in the request, so those rows test the default itself and not a
    // copy of its value.
    if (c.limit != kMaxAnswerBytes) request.max_body = c.limit;
    if (c.fits) {
      // The body's size is everything after the head: find gives the start of the blank line's
      // \r\n\r\n, and 4 is its length.
      EXPECT_EQ(HttpClient().send(request).body.size(), c.bytes.size() - c.bytes.find("\r\n\r\n") - 4);
      continue;
    }
    // Only AnswerTooLarge is caught, so any other exception escapes and fails the test; the kind
    // of error is checked along with its text.
    try {
      HttpClient().send(request);
      ADD_FAILURE() << "an answer past " << c.limit << " bytes was taken";
    } catch (const AnswerTooLarge& error) {
      EXPECT_EQ(std::string(error.what()),
                "the answer is larger than the " + std::to_string(c.limit) + " bytes allowed");
    }
  }
}

TEST(HttpStream, DeliversEveryChunkInOrder) {
  // Declared before the server, whose handlers hold it by reference, so it outlives their threads.
  // The size is 3145745 bytes, which takes 439 pieces of at most 7171 bytes.
  const std::string body = numbered_text(3 * 1024 * 1024 + 17);
  // Pieces of an odd size, so chunk edges fall anywhere.
  constexpr size_t kPiece = 7 * 1024 + 3;
  WebServer server([&](httplib::Server& routes) {
    routes.Get("/sized", [&](const httplib::Request&, httplib::Response& res) {
      // The provider is called again with a higher offset until the stated size is reached, so
      // each call may write less than `length`.
      res.set_content_provider(body.size(), "application/zip",
                               [&](size_t offset, size_t length, httplib::DataSink& sink) {
                                 return sink.write(body.data() + offset, std::min(length, kPiece));
                               });
    });
    routes.Get("/chunked", [&](const httplib::Request&, httplib::Response& res) {
      res.set_chunked_content_provider("application/zip", [&](size_t offset, httplib::DataSink& sink) {
        // No total is stated here, so the provider itself must say when the body is over; without
        // done() the final chunk would not be sent.
        if (offset >= body.size()) {
          sink.done();
          return true;
        }
        return sink.write(body.data() + offset, std::min(body.size() - offset, kPiece));
      });
    });
  });
  for (const std::string path : {"/sized", "/chunked"}) {
    std::string received;
    int chunks = 0;
    const Response response = HttpClient().stream(get(server.url(path)), [&](std::string_view chunk) {
      received += chunk;
      ++chunks;
      return true;
    });
    EXPECT_EQ(response.status, 200) << path;
    // The body goes to the sink alone and is not also gathered in the Response.
    EXPECT_TRUE(response.body.empty()) << path;
    // More than one call shows that the body is passed on in parts as it arrives, not collected
    // and delivered at the end.
    EXPECT_GT(chunks, 1) << path;
    EXPECT_EQ(received.size(), body.size()) << path;
    EXPECT_TRUE(received == body) << path << ": the chunks do not make up the body";
  }
}

class HttpStreamLarge : public ::testing::Test {
 protected:
  // Must stay above server_: members are built in order and destroyed in reverse, so the handler
  // never sees the text before it exists or after it is gone.
  const std::string body_ = numbered_text(4 * 1024 * 1024);
  WebServer server_{[this](httplib::Server& routes) {
    routes.Get("/large",
               [this](const httplib::Request&, httplib::Response& res) { res.set_content(body_, "application/zip"); });
  }};
};

TEST_F(HttpStreamLarge, SinkReturningFalseAbortsWithHttpError) {
  int calls = 0;
  EXPECT_THROW(HttpClient().stream(get(server_.url("/large")),
                                   [&](std::string_view) {
                                     ++calls;
                                     return false;
                                   }),
               HttpError);
  // Once the sink has said no it must not be called again, even though most of the 4 MiB is still
  // to come.
  EXPECT_EQ(calls, 1);
}

// Neither a std::runtime_error nor an HttpError, so nothing else passes for it.
struct SinkFailure {
  int code;
};

TEST_F(HttpStreamLarge, WhatTheSinkThrowsComesOutUnchanged) {
  int calls = 0;
  try {
    HttpClient().stream(get(server_.url("/large")), [&](std::string_view) -> bool {
      // Throws on the second chunk, so the exception starts in the middle of a transfer that was
      // already delivering.
      if (++calls == 2) throw SinkFailure{42};
      return true;
    });
    ADD_FAILURE() << "stream returned";
  } catch (const SinkFailure& failure) {
    EXPECT_EQ(failure.code, 42);
  } catch (const std::exception& other) {
    ADD_FAILURE() << "stream threw " << other.what();
  }
  // Nothing may be delivered after the throw.
  EXPECT_EQ(calls, 2);
}

TEST(HttpStream, ErrorStatusThrowsAndDeliversNothing) {
  // The 404 body of 512 KiB would arrive in many pieces, so a status checked only after the first
  // chunk would show; the empty 500 shows that the error does not depend on there being a body.
  const struct {
    int status;
    std::string body;
  } cases[] = {
      {401, "{\"error\":\"sign in again\"}"},
      {404, numbered_text(512 * 1024)},
      {500, "broken"},
      {500, ""},
  };
  for (const auto& c : cases) {
    RawServer server(replying(answer(c.status, c.body)));
    int chunks = 0;
    EXPECT_THROW(HttpClient().stream(get(server.url("/zip")),
                                     [&](std::string_view) {
                                       ++chunks;
                                       return true;
                                     }),
                 HttpError)
        << "status " << c.status;
    EXPECT_EQ(chunks, 0) << "status " << c.status;
  }
}

TEST(HttpStream, BodyShorterThanItsLengthFails) {
  // States 100 bytes, sends 10 and closes. The client must notice the missing 90 and not take the
  // close for a normal end.
  RawServer server(replying(head(200, "Content-Length: 100\r\n") + "only ten.."));
  EXPECT_THROW(HttpClient().stream(get(server.url("/zip")), [](std::string_view) { return true; }), HttpError);
  // send must see the shortfall too. The server takes connections one after another, so it can
  // serve this second request.
  EXPECT_THROW(HttpClient().send(get(server.url("/zip"))), HttpError);
}

TEST(HttpStream, BodyWithoutLengthThatEndsCleanlyIsAccepted) {
  // With neither a length nor chunked coding, the closed connection is the only mark of the end,
  // so here it must count as success, unlike in the case above.
  const std::string body = numbered_text(100 * 1024);
  RawServer server(replying(head(200, "") + body));
  std::string received;
  const Response response = HttpClient().stream(get(server.url("/zip")), [&](std::string_view chunk) {
    received += chunk;
    return true;
  });
  EXPECT_EQ(response.status, 200);
  EXPECT_TRUE(received == body);
  EXPECT_TRUE(HttpClient().send(get(server.url("/zip"))).body == body);
}

TEST(HttpUrl, PlainHttpToLoopbackIsAllowed) {
  RawServer v4(replying(answer(200, "here")));
  RawServer other_v4(replying(answer(200, "here")), "127.3.4.5");
  RawServer v6(replying(answer(200, "here")), "::1");
  const std::string port = std::to_string(v4.port());
  for (const std::string& url : {v4.url("/"), "http://localhost:" + port + "/", "HTTP://LocalHost:" + port + "/",
                                 other_v4.url("/", "127.3.4.5"), "http://[::1]:" + std::to_string(v6.port()) + "/"}) {
    const Response response = HttpClient().send(get(url));
    EXPECT_EQ(response.status, 200) << url;
    EXPECT_EQ(response.body, "here") << url;
  }
}

TEST(HttpUrl, RefusedUrlsThrowWithoutConnecting) {
  // The loopback ones point at this server, to show nothing reached it.
  RawServer server(replying(answer(200, "should not be asked")));
  const std::string port = std::to_string(server.port());
  // Several hosts merely start with a loopback name, and in one the address is user information
  // before the @, with example.com as the real host. The others have another scheme, no scheme, a
  // leading space, a line break in the path, or no host at all.
  const std::string urls[] = {
      "http://example.com/",
      "HTTP://EXAMPLE.COM/",
      "http://127.0.0.1.example.com/",
      "http://localhost.example.com/",
      "http://127.0.0.1@example.com/",
      "ftp://127.0.0.1:" + port + "/",
      "dict://127.0.0.1:" + port + "/",
      "gopher://127.0.0.1:" + port + "/",
      "file:///etc/passwd",
      "127.0.0.1:" + port + "/",
      "//127.0.0.1:" + port + "/",
      " http://127.0.0.1:" + port + "/",
      "http://127.0.0.1:" + port + "/a\r\nX-Injected: 1",
      "http://",
      "garbage",
      "",
  };
  for (const std::string& url : urls) {
    EXPECT_THROW(HttpClient().send(get(url)), HttpError) << url;
    EXPECT_THROW(HttpClient().stream(get(url), [](std::string_view) { return true; }), HttpError) << url;
  }
  // stop() also takes and counts connections still in the queue, so the zero below covers a client
  // that connected and left without sending.
  server.stop();
  EXPECT_EQ(server.connections(), 0);
}

TEST(HttpHeaders, LineBreakOrNulIsRefusedAndNothingSent) {
  RawServer server(replying(answer(200, "should not be asked")));
  // The explicit lengths 3 and 7 keep the NUL and what follows it; built from the bare literal,
  // the string would end at the NUL. Names are tried as well as values.
  const std::pair<std::string, std::string> bad[] = {
      {"X-Note", "a\r\nX-Injected: 1"},
      {"X-Note", "a\nb"},
      {"X-Note", "a\rb"},
      {"X-Note", std::string("a\0b", 3)},
      {"X-Note\r\nX-Injected", "1"},
      {"X-No\nte", "v"},
      {std::string("X-No\0te", 7), "v"},
  };
  for (const auto& header : bad) {
    // Behind a good header, so the check is not only on the first.
    Request request = get(server.url("/"), {}, {{"Accept", "application/json"}, header});
    request.method = "POST";
    request.body = "{}";
    EXPECT_THROW(HttpClient().send(request), HttpError) << ::testing::PrintToString(header.first);
    EXPECT_THROW(HttpClient().stream(request, [](std::string_view) { return true; }), HttpError);
  }
  server.stop();
  EXPECT_EQ(server.connections(), 0);
}

TEST(HttpTimeLimits, TimeoutEndsASlowWholeRequest) {
  // Steady enough that no stall could be blamed.
  RawServer server([](const Connection& connection) {
    connection.send(head(200, "Content-Length: 50\r\n"));
    // The full body would take about 5 s, 50 bytes at 100 ms each, far past the limit of 800 ms. A
    // false from send or pause ends the loop, so the server does not go on writing to a client
    // that has left.
    for (int i = 0; i < 50 && connection.send("x") && connection.pause(milliseconds(100)); ++i) {
    }
  });
  const auto start = Clock::now();
  EXPECT_THROW(HttpClient().stream(get(server.url("/zip"), {.timeout = milliseconds(800)}),
                                   [](std::string_view) { return true; }),
               HttpError);
  // Lies between the limit of 0.8 s and the 5 s of the full transfer, with room for a slow
  // machine.
  EXPECT_LT(seconds_since(start), 2.5);
}

TEST(HttpTimeLimits, StallLimitEndsATransferThatStops) {
  // The stall comes at three stages: before the first byte, after 40 of 100 stated bytes, and
  // after one complete chunk of 8 bytes with no closing zero chunk.
  const struct {
    const char* when;
    std::string sent_first;
  } cases[] = {
      {"before the answer", ""},
      {"after part of the body", head(200, "Content-Length: 100\r\n") + std::string(40, 'z')},
      {"mid-way through a chunked body", head(200, "Transfer-Encoding: chunked\r\n") + "8\r\nabcdefgh\r\n"},
  };
  for (const auto& c : cases) {
    RawServer server([&](const Connection& connection) {
      // An empty string sends nothing and returns at once, so in the first case the client waits
      // without having seen a byte.
      connection.send(c.sent_first);
      connection.pause(milliseconds(4000));  // cut short when the test ends
    });
    const auto start = Clock::now();
    EXPECT_THROW(HttpClient().stream(get(server.url("/zip"), {.stall_limit = milliseconds(1000)}),
                                     [](std::string_view) { return true; }),
                 HttpError)
        << c.when;
    // The server holds on for 4 s and the request's own timeout is 10 s, so an end before 2.5 s
    // can only come from the stall limit.
    EXPECT_LT(seconds_since(start), 2.5) << c.when;
  }
}

// Twelve bytes at 200 ms each take about 2.4 s. Every gap is well under the limit of 1 s while the
// total is over it, so a limit measured from the start of the transfer would fail here.
TEST(HttpTimeLimits, SlowButSteadyTransferOutlastsTheStallLimit) {
  const std::string body = "steady-bytes";
  RawServer server([&](const Connection& connection) {
    connection.send(head(200, "Content-Length: " + std::to_string(body.size()) + "\r\n"));
    for (char byte : body) {
      // Pauses before each byte, the first one included, and gives up when the test ends or the
      // client has gone.
      if (!connection.pause(milliseconds(200)) || !connection.send(std::string(1, byte))) return;
    }
  });
  std::string received;
  const auto start = Clock::now();
  const Response response =
      HttpClient().stream(get(server.url("/zip"), {.stall_limit = milliseconds(1000)}), [&](std::string_view chunk) {
        received += chunk;
        return true;
      });
  EXPECT_EQ(response.status, 200);
  EXPECT_EQ(received, body);
  EXPECT_GT(seconds_since(start), 2.0);  // well past the stall limit
}

}  // namespace
}  // namespace brindlo::net
