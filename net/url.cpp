/*
 * Splits URLs with libcurl's parser and answers questions about their origin and whether they may
 * be contacted. parse_url does the splitting; origin_of and is_secure_or_loopback call it and then
 * judge the scheme themselves, because it accepts schemes libcurl does not support. Text it
 * rejects yields nothing or false, so a malformed URL counts as refused.
 */
#include "net/url.h"

#include <curl/curl.h>

#include <algorithm>
#include <memory>

#include "platform/network.h"

namespace brindlo::net {
namespace {

struct UrlDeleter {
  void operator()(CURLU* url) const { curl_url_cleanup(url); }
};
struct TextDeleter {
  void operator()(char* text) const { curl_free(text); }
};

std::optional<std::string> part(CURLU* url, CURLUPart which) {
  char* raw = nullptr;
  if (curl_url_get(url, which, &raw, 0) != CURLUE_OK) return std::nullopt;
  // Owned before the copy, so the text is freed even if building the string throws.
  std::unique_ptr<char, TextDeleter> owned(raw);
  return std::string(raw);
}

std::string lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c); });
  return text;
}

}  // namespace

std::optional<UrlParts> parse_url(std::string_view url) {
  // Control characters or spaces never belong in a URL we use.
  if (std::any_of(url.begin(), url.end(), [](unsigned char c) { return c <= 0x20 || c == 0x7f; })) {
    return std::nullopt;
  }
  std::unique_ptr<CURLU, UrlDeleter> handle(curl_url());
  if (!handle) return std::nullopt;
  // An embedded NUL was refused above; otherwise c_str() would hide what follows it from the
  // parser.
  const std::string text(url);
  if (curl_url_set(handle.get(), CURLUPART_URL, text.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK) {
    return std::nullopt;
  }
  auto scheme = part(handle.get(), CURLUPART_SCHEME);
  auto host = part(handle.get(), CURLUPART_HOST);
  if (!scheme || !host || host->empty()) return std::nullopt;
  char* raw_port = nullptr;
  std::string port;
  // Without a written port this gives the scheme's default, such as 443 for https. A scheme with
  // no known default leaves the port empty, which origin_of refuses.
  if (curl_url_get(handle.get(), CURLUPART_PORT, &raw_port, CURLU_DEFAULT_PORT) == CURLUE_OK) {
    port = raw_port;
    curl_free(raw_port);
  }
  return UrlParts{lower(*scheme), lower(*host), port};
}

std::optional<std::string> origin_of(std::string_view url) {
  const auto parts = parse_url(url);
  if (!parts || (parts->scheme != "http" && parts->scheme != "https") || parts->port.empty()) return std::nullopt;
  return parts->scheme + "://" + parts->host + ":" + parts->port;
}

bool is_loopback_host(std::string_view host) {
  const std::string name = lower(std::string(host));
  if (name == "localhost" || name == "[::1]" || name == "::1") return true;
  // The first octet is the top byte: 0x7F000001 >> 24 is 127.
  if (const auto address = platform::parse_ipv4(name)) return (*address >> 24) == 127;
  return false;
}

bool is_secure_or_loopback(std::string_view url) {
  const auto parts = parse_url(url);
  if (!parts) return false;
  if (parts->scheme == "https") return true;
  return parts->scheme == "http" && is_loopback_host(parts->host);
}

}  // namespace brindlo::net
