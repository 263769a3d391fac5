#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// The HTTP client, on libcurl. Each call uses a handle of its own, so any
// thread may call it; none is shared.
namespace brindlo::net {

// Once in main, before any thread starts.
void global_init();

using Fields = std::vector<std::pair<std::string, std::string>>;

// The most a whole answer read into memory may hold: listing pages, account
// and feed answers are a small fraction of it. Archives stream to disk.
inline constexpr std::size_t kMaxAnswerBytes = 4UL * 1024 * 1024;

struct Request {
  std::string method = "GET";
  std::string url;
  Fields query;    // appended with standard encoding
  Fields headers;  // Cookie and Authorization never follow a redirect to another host
  std::string body;
  // The whole request, answer included, must be done within this. Zero: no limit.
  std::chrono::milliseconds timeout{0};
  // Ends a transfer that receives nothing for this long. Zero: no limit.
  std::chrono::milliseconds stall_limit{0};
  // Asked about once a second while the transfer runs, data or not; false
  // ends it as cancelled. Empty: never asked.
  std::function<bool()> keep_going;
  // A streamed answer tells its Content-Length here once, before its first
  // chunk: -1 when it gives none. Empty: not told.
  std::function<void(long long content_length)> on_length;
  // A whole answer (send) longer than this fails with AnswerTooLarge.
  std::size_t max_body = kMaxAnswerBytes;
};

struct Response {
  long status = 0;
  std::string body;  // empty for a streamed answer
};

// A request that could not be completed: no connection, a time-out, a refused
// URL or certificate, a transfer broken off.
struct HttpError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// An answer longer than the request's max_body.
struct AnswerTooLarge : HttpError {
  explicit AnswerTooLarge(std::size_t limit)
      : HttpError("the answer is larger than the " + std::to_string(limit) + " bytes allowed") {}
};

// A streamed request answered with a status of 400 or above.
struct HttpStatusError : HttpError {
  explicit HttpStatusError(long code, std::optional<std::chrono::seconds> wait = std::nullopt)
      : HttpError("HTTP status " + std::to_string(code)), status(code), retry_after(wait) {}
  long status;
  // The answer's Retry-After, when it gave one in seconds.
  std::optional<std::chrono::seconds> retry_after;
};

// Which servers a client trusts. Tests give a certificate file of their own.
struct TrustOptions {
  std::string ca_file;  // empty: the system's store
};

class HttpClient {
 public:
  explicit HttpClient(TrustOptions trust = {}) : trust_(std::move(trust)) {}

  // Reads the whole answer, whatever its status.
  Response send(const Request& request) const;

  // Streams the answer's body to on_chunk as it arrives; on_chunk returns false
  // to abort, which throws HttpError, and what on_chunk throws comes out here. A status of 400 or above is a failure
  // and delivers nothing. So is a body shorter than its Content-Length.
  using ChunkSink = std::function<bool(std::string_view chunk)>;
  Response stream(const Request& request, const ChunkSink& on_chunk) const;

 private:
  Response perform(const Request& request, const ChunkSink* on_chunk) const;
  TrustOptions trust_;
};

// `base` + `path` + "?" + the query in standard encoding.
std::string build_url(std::string_view url, const Fields& query);

}  // namespace brindlo::net
