#pragma once

// The account client against the simulated account service over loopback:
// each "run" of the program is an Account on its own recording page, over the
// same data folder, so a restart is a new run.

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "account/account.h"
#include "net/http.h"
#include "shell/page.h"
#include "tests/support/cloud_options.h"
#include "tests/support/temp_dir.h"
#include "tools/devcloud/server.h"

namespace brindlo::testing {

// Stands in for the OS protection facility: a reversible scramble with a
// marker, so a test can tell protected from plain and find the token in the
// clear if it were ever written so.
class FakeProtector final : public platform::SecretProtector {
 public:
  // The purpose stands in the value: another purpose opens nothing.
  std::optional<std::string> protect(std::string_view plain, std::string_view purpose) override;
  std::optional<std::string> unprotect(std::string_view stored, std::string_view purpose) override;
  bool is_protected(std::string_view stored) const override;
  bool refuse = false;  // protect() fails, as a locked keyring would
};

// One run of the program: what reached the page and the hooks, in order.
class ProgramRun {
 public:
  ProgramRun(const net::HttpClient& http, platform::SecretProtector& protector, const std::string& worker_url,
             const std::filesystem::path& data, bool setup_complete, AccountTiming timing);

  // Everything recorded since the last take().
  std::vector<std::string> take();

  Account& account() { return account_; }

 private:
  void record(std::string event);

  std::mutex mutex_;
  std::vector<std::string> events_;
  Page page_;
  Account account_;
};

inline constexpr const char* kRestore = "hook: restore GoPro session";
inline constexpr const char* kDropCookie = "hook: drop GoPro cookie";

class AccountTest : public ::testing::Test {
 protected:
  AccountTest();

  devcloud::Server& cloud() { return *cloud_; }
  devcloud::Accounts& service() { return cloud_->accounts(); }
  std::string worker_url() const { return cloud_->base_url() + "/account/"; }

  // A new run (a program start) against worker_url, or another URL.
  ProgramRun& start(std::optional<std::string> url = std::nullopt);

  std::filesystem::path session_file() const { return data / "brindlo_session.json"; }
  // The last code the service mailed to the address, read through its test route.
  std::string mailed_code(const std::string& email) const;
  // Revokes every token of the account through the service's test route.
  void revoke_all(const std::string& email) const;
  // Signs in through the client with remember_me and checks that it worked.
  void sign_in(const std::string& email, const std::string& password);

  TempDir temp;
  std::filesystem::path data = temp.path();
  FakeProtector protector;
  net::HttpClient http;
  bool setup_complete = true;
  AccountTiming timing{std::chrono::milliseconds(3000)};

 private:
  std::unique_ptr<devcloud::Server> cloud_;
  std::vector<std::unique_ptr<ProgramRun>> runs_;
};

// The arguments of a callback script "name(a, b)", decoded as one JSON list;
// nothing when the script is not a call of that name with JSON arguments.
std::optional<Json> arguments(const std::string& script, const std::string& name);

// http://127.0.0.1:PORT/account/ with nothing listening there.
std::string closed_url();

}  // namespace brindlo::testing
