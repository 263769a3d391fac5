// The account session file as the program finds it at start. The account
// service sits on a closed loopback port, so a check fails at once.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "account/account.h"
#include "fuzz/input_file.h"
#include "fuzz/net_harness.h"
#include "net/http.h"
#include "shell/page.h"

namespace {

// Protected values carry a mark; a marked value with nothing after it cannot
// be opened, as a value sealed under another key.
class MarkingProtector final : public brindlo::platform::SecretProtector {
 public:
  std::optional<std::string> protect(std::string_view plain, std::string_view) override {
    return "sealed:" + std::string(plain);
  }
  std::optional<std::string> unprotect(std::string_view stored, std::string_view) override {
    if (!is_protected(stored)) return std::string(stored);
    if (stored.size() == kMark.size()) return std::nullopt;
    return std::string(stored.substr(kMark.size()));
  }
  bool is_protected(std::string_view stored) const override { return stored.starts_with(kMark); }

 private:
  static constexpr std::string_view kMark = "sealed:";
};

struct Harness {
  Harness()
      : http(),
        page([](const std::string&) {}),
        account(http, page, protector, "http://127.0.0.1:9/", brindlo::fuzz::folder(),
                brindlo::AccountHooks{[] { return false; }, [] {}, [] {}}) {}
  brindlo::net::HttpClient http;
  brindlo::Page page;
  MarkingProtector protector;
  brindlo::Account account;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Harness& h = brindlo::fuzz::net_harness<Harness>();
  brindlo::fuzz::write_input("brindlo_session.json", brindlo::fuzz::text(data, size));
  // Whatever the file holds, start-up goes on and the e-mail can be asked for.
  h.account.js_is_ready();
  (void)h.account.current_email();
  return 0;
}
