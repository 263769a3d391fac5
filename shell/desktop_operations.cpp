#include <cctype>
#include <charconv>
#include <cmath>
#include <limits>
#include <system_error>

#include "net/url.h"
#include "platform/wait.h"
#include "shell/api.h"
#include "shell/bridge.h"
#include "shell/log.h"

namespace brindlo {
namespace {

// A whole number from a number or from text holding one, as the page may
// send either. Fractions are cut toward zero.
long long whole_number(const Json& value) {
  if (value.is_number_unsigned()) {
    const auto number = value.get<unsigned long long>();
    if (number <= static_cast<unsigned long long>(std::numeric_limits<long long>::max())) {
      return static_cast<long long>(number);
    }
  } else if (value.is_number_integer()) {
    return value.get<long long>();
  }
  if (value.is_number_float()) {
    const double number = value.get<double>();
    if (std::isfinite(number) && std::abs(number) < 9.2e18) return static_cast<long long>(number);
  }
  if (value.is_string()) {
    std::string text = value.get<std::string>();
    const auto space = [](unsigned char c) { return std::isspace(c) != 0; };
    while (!text.empty() && space(static_cast<unsigned char>(text.back()))) text.pop_back();
    size_t start = 0;
    while (start < text.size() && space(static_cast<unsigned char>(text[start]))) ++start;
    if (start + 1 < text.size() && text[start] == '+' && std::isdigit(static_cast<unsigned char>(text[start + 1]))) {
      ++start;
    }
    long long number = 0;
    const char* first = text.data() + start;
    const char* last = text.data() + text.size();
    const auto result = std::from_chars(first, last, number);
    if (first != last && result.ec == std::errc() && result.ptr == last) return number;
  }
  throw BridgeError("expected parameter 1 to be a whole number");
}

}  // namespace

void Api::drop_bone(const Json& number) { page_.dropBone(whole_number(number)); }

std::optional<std::string> Api::choose_folder() {
  // The user may take as long as they like; the dialog always answers.
  return platform::wait_for<std::string>([this](auto done) { services_.toolkit.choose_folder(std::move(done)); },
                                         std::nullopt);
}

void Api::open_download_folder(const std::string& path) {
  if (path.empty()) return;
  std::error_code error;
  // An absolute path never starts with "-", so the opener cannot take it for an option.
  const auto absolute = std::filesystem::absolute(path, error);
  if (error || !std::filesystem::exists(absolute, error)) return;
  services_.desktop.open_path(absolute);
}

void Api::open_url(const std::string& url) {
  const auto parts = net::parse_url(url);
  if (!parts || (parts->scheme != "http" && parts->scheme != "https")) {
    log::warning("open_url refused a URL that is not http or https");
    return;
  }
  services_.desktop.open_url(url);
}

}  // namespace brindlo
