/*
 * Performs one blocking GET through libcurl for each call and gathers the result in a Reply. The
 * callbacks run inside curl_easy_perform on the calling thread, so they can write straight into
 * objects on fetch's stack.
 */
#include "tests/devcloud/http.h"

#include <algorithm>
#include <cctype>
#include <mutex>

namespace devcloud::test {
namespace {

// The body callback gets a single user pointer but needs both the reply and the options.
struct Sink {
  Reply* reply;
  const FetchOptions* options;
};

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto* s = static_cast<Sink*>(user);
  const std::size_t n = size * count;
  // With on_data set, the bytes go only there and the reply's body stays empty.
  if (s->options->on_data)
    s->options->on_data(data, n);
  else
    s->reply->body.append(data, n);
  // Returning any other count would make curl abort the transfer.
  return n;
}

std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto* reply = static_cast<Reply*>(user);
  const std::size_t n = size * count;
  std::string line(data, n);
  const std::size_t colon = line.find(':');
  // Skips the status line and the closing blank line. "Content-Length: 42" is stored as
  // "content-length" with "42"; a repeated header keeps its last value.
  if (colon != std::string::npos) {
    std::string name = line.substr(0, colon);
    std::transform(name.begin(), name.end(), name.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    std::string value = line.substr(colon + 1);
    const auto first = value.find_first_not_of(" \t");
    const auto last = value.find_last_not_of(" \t\r\n");
    reply->headers[name] = first == std::string::npos ? "" : value.substr(first, last - first + 1);
  }
  return n;
}

}  // namespace

Reply fetch(const std::string& url, const FetchOptions& options) {
  static std::once_flag once;
  // Several threads may call fetch, and the global setup must run once.
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });

  Reply reply;
  Sink sink{&reply, &options};
  CURL* h = curl_easy_init();
  curl_slist* headers = curl_slist_append(nullptr, "Accept: application/vnd.gopro.jk.media+json; version=2.0.0");
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(h, CURLOPT_USERAGENT, "Mozilla/5.0");
  // Keeps curl from using signals for timeouts, which does not suit threads.
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  // Ignores any proxy set in the environment.
  curl_easy_setopt(h, CURLOPT_NOPROXY, "*");
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(options.timeout.count()));
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &sink);
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &reply);
  if (options.cookie) curl_easy_setopt(h, CURLOPT_COOKIE, options.cookie->c_str());
  const auto start = std::chrono::steady_clock::now();
  reply.code = curl_easy_perform(h);
  reply.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  // Read before the cleanup, which frees the handle.
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &reply.status);
  curl_easy_getinfo(h, CURLINFO_OS_ERRNO, &reply.os_errno);
  curl_easy_cleanup(h);
  curl_slist_free_all(headers);
  return reply;
}

}  // namespace devcloud::test
