/*
 * Runs account code against a devcloud server, with a fake secret protector and recorded page
 * output. AccountTest starts the server when it is built, and start adds a ProgramRun, which joins
 * an account to a page whose scripts land in an event list. Runs of one test share the data folder
 * and the protector, so a later run finds what an earlier one stored.
 */
#include "tests/account/account_fixture.h"

#include "core/json.h"
#include "tests/support/closed_port.h"

namespace brindlo::testing {
namespace {

constexpr std::string_view kMarker = "fake-protected:";

// Reversible, and never the plain bytes.
std::string scramble(std::string_view text) {
  // Reversing and XOR each undo themselves, so a second call restores the text: "ab" becomes the
  // bytes 38 3b in hex, and those become "ab" again.
  std::string out(text.rbegin(), text.rend());
  for (char& c : out) c = static_cast<char>(c ^ 0x5a);
  return out;
}

std::string to_hex(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (const char byte : bytes) {
    // A plain char may be negative from 0x80 up, and the shift would then index before kDigits.
    const auto c = static_cast<unsigned char>(byte);
    out += kDigits[c >> 4];
    out += kDigits[c & 0xf];
  }
  return out;
}

std::optional<std::string> from_hex(std::string_view hex) {
  // Odd lengths and characters outside 0-9 and a-f give nullopt; empty input gives an empty
  // string.
  if (hex.size() % 2 != 0) return std::nullopt;
  std::string out;
  for (std::size_t i = 0; i < hex.size(); i += 2) {
    const auto digit = [](char c) -> int {
      if (c >= '0' && c <= '9') return c - '0';
      if (c >= 'a' && c <= 'f') return c - 'a' + 10;
      return -1;
    };
    const int high = digit(hex[i]);
    const int low = digit(hex[i + 1]);
    if (high < 0 || low < 0) return std::nullopt;
    out += static_cast<char>(high * 16 + low);
  }
  return out;
}

}  // namespace

std::optional<std::string> FakeProtector::protect(std::string_view plain, std::string_view purpose) {
  if (refuse) return std::nullopt;
  // Hex contains no dot, so the dot marks the end of the purpose. Purpose "ab" with text "ab"
  // gives fake-protected:6162.383b.
  return std::string(kMarker) + to_hex(purpose) + "." + to_hex(scramble(plain));
}

std::optional<std::string> FakeProtector::unprotect(std::string_view stored, std::string_view purpose) {
  // Text without the marker comes back unchanged, so values stored unprotected can still be read.
  if (!is_protected(stored)) return std::string(stored);
  // The closing dot keeps purpose "a" (61.) from matching a secret stored for "ab" (6162.).
  const std::string bound = std::string(kMarker) + to_hex(purpose) + ".";
  if (!stored.starts_with(bound)) return std::nullopt;
  const auto bytes = from_hex(stored.substr(bound.size()));
  if (!bytes) return std::nullopt;
  return scramble(*bytes);
}

bool FakeProtector::is_protected(std::string_view stored) const { return stored.starts_with(kMarker); }

// Page scripts and the two hooks record into the same list, so a test can check their order
// relative to each other.
ProgramRun::ProgramRun(const net::HttpClient& http, platform::SecretProtector& protector, const std::string& worker_url,
                       const std::filesystem::path& data, bool setup_complete, AccountTiming timing)
    : page_([this](std::string script) { record(std::move(script)); }),
      account_(http, page_, protector, worker_url, data,
               AccountHooks{[setup_complete] { return setup_complete; }, [this] { record(kRestore); },
                            [this] { record(kDropCookie); }},
               timing) {}

void ProgramRun::record(std::string event) {
  std::lock_guard lock(mutex_);
  events_.push_back(std::move(event));
}

std::vector<std::string> ProgramRun::take() {
  std::lock_guard lock(mutex_);
  // Leaves an empty list behind under the lock, so each event is handed out once.
  return std::exchange(events_, {});
}

AccountTest::AccountTest() {
  auto options = quick_cloud(1, 1, 1, 11);
  cloud_ = std::make_unique<devcloud::Server>(options);
  cloud_->start();
}

ProgramRun& AccountTest::start(std::optional<std::string> url) {
  runs_.push_back(
      std::make_unique<ProgramRun>(http, protector, url.value_or(worker_url()), data, setup_complete, timing));
  // runs_ holds pointers, so this reference stays valid when later runs make the vector grow.
  return *runs_.back();
}

std::string AccountTest::mailed_code(const std::string& email) const {
  net::Request request;
  request.url = net::build_url(cloud_->base_url() + "/account/test/code", {{"email", email}});
  request.timeout = std::chrono::seconds(5);
  const net::Response response = http.send(request);
  EXPECT_EQ(response.status, 200) << "no code for " << email;
  // The last argument turns off exceptions: a body that is not JSON yields an empty code after the
  // failed expectation.
  const Json body = Json::parse(response.body, nullptr, false);
  return body.is_object() ? body.value("code", std::string()) : std::string();
}

void AccountTest::revoke_all(const std::string& email) const {
  net::Request request;
  request.method = "POST";
  request.url = cloud_->base_url() + "/account/test/revoke";
  request.body = Json{{"email", email}}.dump();
  request.timeout = std::chrono::seconds(5);
  const net::Response response = http.send(request);
  // A failed ASSERT leaves only this helper; the calling test goes on.
  ASSERT_EQ(response.status, 200);
  EXPECT_GE(Json::parse(response.body).value("revoked", 0), 1);
}

void AccountTest::sign_in(const std::string& email, const std::string& password) {
  service().add_account(email, password);
  ProgramRun& run = start();
  run.account().login(email, password);
  // Empties the event list, so the caller's next take on this run starts after the sign-in.
  const auto events = run.take();
  ASSERT_FALSE(events.empty());
  ASSERT_EQ(events.front(), "onUserLoginSuccess()");
  ASSERT_TRUE(std::filesystem::exists(session_file()));
}

// Wraps the text between the parentheses in brackets and parses it as a JSON array: f("a", 1)
// gives ["a", 1] and f() an empty array. Another callback's name gives nullopt, and so does an
// argument that is not JSON, such as a bare variable name.
std::optional<Json> arguments(const std::string& script, const std::string& name) {
  const std::string head = name + "(";
  if (!script.starts_with(head) || !script.ends_with(")")) return std::nullopt;
  const Json list =
      Json::parse("[" + script.substr(head.size(), script.size() - head.size() - 1) + "]", nullptr, false);
  if (!list.is_array()) return std::nullopt;
  return list;
}

std::string closed_url() { return closed_port_url() + "/account/"; }

}  // namespace brindlo::testing
