/*
 * Sends an HTTP request through libcurl and follows redirects by hand, so that each new address
 * can be checked before it is contacted. send and stream both end in perform, which sets up a
 * fresh handle per hop and blocks while libcurl calls on_body and on_progress. Exceptions must not
 * pass through libcurl's C code, so these callbacks note the outcome in the hop's Transfer and
 * stop the transfer; perform reads the notes afterwards and turns them into exceptions.
 */
#include "net/http.h"

#include <curl/curl.h>
#include <sys/socket.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <exception>
#include <limits>
#include <memory>
#include <optional>

#include "net/url.h"

namespace brindlo::net {
namespace {

// The first request is not counted: with 5, up to six requests are sent before perform gives up.
constexpr int kMaxRedirects = 5;
// Large reads keep a long archive transfer cheap.
constexpr long kBufferSize = 256L * 1024L;

// Owns a handle together with what libcurl only borrows: the header list and the error buffer must
// live until the handle is gone, so the handle is cleaned up first. It cannot be copied, as two
// owners would free both twice.
struct Easy {
  Easy() : handle(curl_easy_init()) {
    if (handle == nullptr) throw HttpError("cannot start a request");
  }
  ~Easy() {
    curl_easy_cleanup(handle);
    curl_slist_free_all(headers);
  }
  Easy(const Easy&) = delete;
  Easy& operator=(const Easy&) = delete;

  // curl_easy_setopt is variadic and converts nothing, so T must be exactly the type the option
  // reads: long, curl_off_t or a pointer. That is why callers write 1L and cast.
  template <class T>
  void set(CURLoption option, T value) {
    if (const CURLcode code = curl_easy_setopt(handle, option, value); code != CURLE_OK) {
      throw HttpError(std::string("cannot set up the request: ") + curl_easy_strerror(code));
    }
  }

  CURL* handle;
  curl_slist* headers = nullptr;
  char error[CURL_ERROR_SIZE] = {};
};

// The state of one hop, shared by perform and the callbacks through a void pointer. The flags tell
// why a callback ended the transfer, which libcurl's own result code does not.
struct Transfer {
  Transfer(CURL* easy, const HttpClient::ChunkSink* chunk_sink, const Request& what)
      : handle(easy), sink(chunk_sink), request(&what) {}

  CURL* handle;
  const HttpClient::ChunkSink* sink;
  const Request* request;
  std::string body;
  bool aborted = false;
  bool stalled = false;
  bool too_large = false;
  bool length_told = false;
  std::exception_ptr failure;  // thrown by the sink; carried past libcurl
  curl_off_t received = 0;
  // Starts at construction, so the time before the first byte counts towards the stall limit.
  std::chrono::steady_clock::time_point last_data = std::chrono::steady_clock::now();

  long status() const {
    long code = 0;
    curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &code);
    return code;
  }
};

// A redirect that will be followed: its own body is not the answer.
bool is_followed_redirect(const Transfer& transfer, long status) {
  curl_header* location = nullptr;
  return transfer.request->method == "GET" && status >= 300 && status < 400 &&
         curl_easy_header(transfer.handle, "Location", 0, CURLH_HEADER, -1, &location) == CURLHE_OK;
}

// Retry-After in seconds; the date form is not used by the services we reach.
std::optional<std::chrono::seconds> retry_after(CURL* handle) {
  curl_header* header = nullptr;
  if (curl_easy_header(handle, "Retry-After", 0, CURLH_HEADER, -1, &header) != CURLHE_OK) return std::nullopt;
  const std::string_view text = header->value;
  long long seconds = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), seconds);
  // The number must take up all the text: "120" gives 120 seconds, while "1.5" and "-3" give
  // nothing.
  if (ec != std::errc{} || end != text.data() + text.size() || seconds < 0) return std::nullopt;
  return std::chrono::seconds{seconds};
}

// Returning anything but `length` makes libcurl stop with a write error, so each return of 0 below
// is a deliberate end.
size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto* transfer = static_cast<Transfer*>(user);
  const size_t length = size * count;
  const long status = transfer->status();
  if (is_followed_redirect(*transfer, status)) return length;
  if (transfer->sink == nullptr) {
    // The room left is computed without going below zero. With max_body 100 and 90 bytes held, a
    // chunk of 10 fits and one of 11 does not. This also covers answers that state no length.
    if (length > transfer->request->max_body - std::min(transfer->request->max_body, transfer->body.size())) {
      transfer->too_large = true;
      return 0;
    }
    transfer->body.append(data, length);
    return length;
  }
  if (status >= 400) return 0;  // ends the transfer
  try {
    if (!transfer->length_told && transfer->request->on_length) {
      transfer->length_told = true;
      curl_off_t told = -1;
      if (curl_easy_getinfo(transfer->handle, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &told) != CURLE_OK) told = -1;
      transfer->request->on_length(static_cast<long long>(told));
    }
    if ((*transfer->sink)(std::string_view(data, length))) return length;
    transfer->aborted = true;
  } catch (...) {
    transfer->failure = std::current_exception();
  }
  return 0;
}

// Runs about once a second and whenever data moves: ends a transfer that has
// received nothing for the stall limit, or that its caller no longer wants.
int on_progress(void* user, curl_off_t, curl_off_t received, curl_off_t, curl_off_t) {
  auto* transfer = static_cast<Transfer*>(user);
  const auto now = std::chrono::steady_clock::now();
  if (received != transfer->received) {
    transfer->received = received;
    transfer->last_data = now;
  }
  if (transfer->request->keep_going && !transfer->request->keep_going()) {
    transfer->aborted = true;
    return 1;
  }
  if (transfer->request->stall_limit.count() > 0 && now - transfer->last_data >= transfer->request->stall_limit) {
    transfer->stalled = true;
    return 1;
  }
  return 0;
}

// Sockets are close-on-exec like every descriptor the program holds: an
// installer started during a request inherits none.
curl_socket_t open_socket(void*, curlsocktype, curl_sockaddr* address) {
  return ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
}

bool same_origin(const UrlParts& a, const UrlParts& b) {
  return a.scheme == b.scheme && a.host == b.host && a.port == b.port;
}

bool is_credential(const std::string& name) {
  // `other` must be lower case; only `name` is folded, since header names ignore case.
  const auto equals = [&](std::string_view other) {
    if (name.size() != other.size()) return false;
    for (size_t i = 0; i < name.size(); ++i) {
      if (std::tolower(static_cast<unsigned char>(name[i])) != other[i]) return false;
    }
    return true;
  };
  return equals("cookie") || equals("authorization");
}

}  // namespace

void global_init() { curl_global_init(CURL_GLOBAL_DEFAULT); }

std::string build_url(std::string_view url, const Fields& query) {
  std::string result(url);
  char separator = result.find('?') == std::string::npos ? '?' : '&';
  for (const auto& [key, value] : query) {
    std::unique_ptr<char, decltype(&curl_free)> k(curl_easy_escape(nullptr, key.data(), static_cast<int>(key.size())),
                                                  curl_free);
    std::unique_ptr<char, decltype(&curl_free)> v(
        curl_easy_escape(nullptr, value.data(), static_cast<int>(value.size())), curl_free);
    if (!k || !v) throw HttpError("cannot encode the query");
    result += separator;
    result += k.get();
    result += '=';
    result += v.get();
    separator = '&';
  }
  return result;
}

Response HttpClient::send(const Request& request) const { return perform(request, nullptr); }

Response HttpClient::stream(const Request& request, const ChunkSink& on_chunk) const {
  return perform(request, &on_chunk);
}

Response HttpClient::perform(const Request& request, const ChunkSink* on_chunk) const {
  std::string url = build_url(request.url, request.query);
  const auto origin = parse_url(url);
  if (!origin || !is_secure_or_loopback(url)) throw HttpError("refused URL: only https, or http on this machine");
  Fields headers = request.headers;
  // The explicit length lets the NUL be part of the set; without it the string would end there and
  // lose the space as well.
  if (request.method.find_first_of(std::string("\r\n\0 ", 4)) != std::string::npos) throw HttpError("refused method");
  // The time limit covers the whole chain of redirects.
  const auto deadline = std::chrono::steady_clock::now() + request.timeout;

  for (int hop = 0;; ++hop) {
    Easy easy;
    Transfer transfer(easy.handle, on_chunk, request);
    // Keeps libcurl from using signals for time-outs, which does not suit requests made from
    // several threads.
    easy.set(CURLOPT_NOSIGNAL, 1L);
    easy.set(CURLOPT_ERRORBUFFER, easy.error);
    easy.set(CURLOPT_URL, url.c_str());
    easy.set(CURLOPT_PROTOCOLS_STR, "http,https");
    easy.set(CURLOPT_OPENSOCKETFUNCTION, open_socket);
    easy.set(CURLOPT_FOLLOWLOCATION, 0L);  // redirects are checked here, below
    easy.set(CURLOPT_SSL_VERIFYPEER, 1L);
    easy.set(CURLOPT_SSL_VERIFYHOST, 2L);
    if (!trust_.ca_file.empty()) easy.set(CURLOPT_CAINFO, trust_.ca_file.c_str());
    easy.set(CURLOPT_BUFFERSIZE, kBufferSize);
    easy.set(CURLOPT_WRITEFUNCTION, on_body);
    easy.set(CURLOPT_WRITEDATA, &transfer);
    // A stated length past the limit is refused before any of the body comes.
    if (on_chunk == nullptr && request.max_body < static_cast<std::size_t>(std::numeric_limits<curl_off_t>::max())) {
      easy.set(CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(request.max_body));
    }
    if (request.timeout.count() > 0) {
      // Each hop gets only what is left: with a limit of 10 s and 4 s spent on redirects, the next
      // has 6 s. Zero must be caught, because libcurl takes it as no limit.
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
      if (left <= 0) throw HttpError("timed out");
      easy.set(CURLOPT_TIMEOUT_MS, static_cast<long>(left));
    }
    if (request.stall_limit.count() > 0) {
      easy.set(CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(request.stall_limit.count()));
    }
    if (request.stall_limit.count() > 0 || request.keep_going) {
      easy.set(CURLOPT_XFERINFOFUNCTION, on_progress);
      easy.set(CURLOPT_XFERINFODATA, &transfer);
      // Progress calls are off by default; without this on_progress would never run.
      easy.set(CURLOPT_NOPROGRESS, 0L);
    }
    for (const auto& [name, value] : headers) {
      // A line break in a header would start a header of its own.
      if ((name + value).find_first_of(std::string("\r\n\0", 3)) != std::string::npos) {
        throw HttpError("refused a header holding a line break");
      }
      std::string line = name;
      line += ": ";
      line += value;
      // On failure the append returns null and leaves the old list intact, so the pointer is
      // replaced only after the test and Easy can still free the list.
      curl_slist* grown = curl_slist_append(easy.headers, line.c_str());
      if (grown == nullptr) throw HttpError("cannot set up the request headers");
      easy.headers = grown;
    }
    easy.set(CURLOPT_HTTPHEADER, easy.headers);
    if (request.method == "POST") {
      easy.set(CURLOPT_POST, 1L);
      // libcurl keeps this pointer without copying; the request outlives the transfer. The size is
      // set separately, so a body with NUL bytes goes out whole.
      easy.set(CURLOPT_POSTFIELDS, request.body.c_str());
      easy.set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
    } else if (request.method != "GET") {
      easy.set(CURLOPT_CUSTOMREQUEST, request.method.c_str());
    }

    const CURLcode code = curl_easy_perform(easy.handle);
    const long status = transfer.status();
    // The sink's own exception goes first, since libcurl saw only a failed write. The flags are
    // tested before the result code for the same reason.
    if (transfer.failure) std::rethrow_exception(transfer.failure);
    if (transfer.too_large || code == CURLE_FILESIZE_EXCEEDED) throw AnswerTooLarge(request.max_body);
    if (transfer.aborted) throw HttpError("transfer cancelled");
    if (transfer.stalled) {
      throw HttpError("no data for " + std::to_string(request.stall_limit.count()) + " ms");
    }
    // Tested before the libcurl code: on_body may have ended this transfer itself, and the code
    // would then only say that a write failed.
    if (on_chunk != nullptr && status >= 400) throw HttpStatusError(status, retry_after(easy.handle));
    if (code != CURLE_OK) {
      throw HttpError(easy.error[0] != '\0' ? std::string(easy.error) : std::string(curl_easy_strerror(code)));
    }

    char* location = nullptr;
    if (status >= 300 && status < 400 && request.method == "GET" &&
        curl_easy_getinfo(easy.handle, CURLINFO_REDIRECT_URL, &location) == CURLE_OK && location != nullptr) {
      if (hop == kMaxRedirects) throw HttpError("too many redirects");
      const auto target = parse_url(location);
      if (!target || target->scheme != "https") throw HttpError("refused a redirect that is not https");
      // Removed from `headers` for good: after a hop from A to B and back to A, the last request
      // still goes without them.
      if (!same_origin(*target, *origin)) std::erase_if(headers, [](const auto& h) { return is_credential(h.first); });
      // `location` belongs to the handle, which is gone at the end of this pass, so the text is
      // copied into `url`.
      url = location;
      continue;
    }
    return Response{status, std::move(transfer.body)};
  }
}

}  // namespace brindlo::net
