#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "gopro/gopro_page.h"
#include "gopro/gopro_timing.h"
#include "gopro/sign_in_check.h"
#include "platform/secrets.h"
#include "platform/toolkit.h"

namespace brindlo {

inline constexpr const char* kGoProCredentialService = "Brindlo-GoPro";

// Sign-in through GoPro's own login page in a second window, with stored
// credentials and the remembered session of the current account.
class GoProSignIn {
 public:
  struct Needs {
    platform::Toolkit& toolkit;
    GoProPage& page;
    std::string gopro_web_url;  // GOPRO_WEB_URL
    // The origins the window may show: GoPro's and GOPRO_LOGIN_HOSTS.
    std::vector<std::string> login_hosts;
    // Where a link to anywhere else opens: the desktop's browser.
    std::function<void(std::string url)> open_in_browser;
    std::filesystem::path data_folder;  // DATA_PATH
    // The current account e-mail; "" when no account is signed in.
    std::function<std::string()> current_email;
    platform::CredentialStore& credentials;
    platform::SecretProtector& protector;
    // What GoPro says of a cookie string as a sign-in (one request).
    std::function<SignInCheck(const std::string& cookie_string)> validate;
    // Holds a captured or restored cookie string as the program's GoPro sign-in.
    std::function<void(std::string cookie_string)> hold_cookie;
  };

  explicit GoProSignIn(Needs needs, SignInTiming timing = {});
  // Ends the sign-in workers (their windows close) and waits for them.
  ~GoProSignIn();
  GoProSignIn(const GoProSignIn&) = delete;
  GoProSignIn& operator=(const GoProSignIn&) = delete;

  // Bridge operations.
  void login_gopro_native(bool remember_me = false);
  bool save_gopro_creds(const std::string& email, const std::string& password);
  std::string get_saved_gopro_email();

  // The sign-in worker; login_gopro_native runs it on a thread of its own.
  void _native_login_worker(bool remember_me);
  // Restores the remembered session of the current account, renewing it
  // through the window when it has expired and credentials are stored.
  void _load_gopro_session();

  // Keeps a cookie string as the current account's remembered session,
  // sealed; false when it could not be kept (no account, no secret store).
  bool remember_session(const std::string& cookie_string) { return save_session(cookie_string); }

  std::optional<std::pair<std::string, std::string>> _get_gopro_creds();
  std::optional<std::string> _get_gopro_keyring_key() const;
  std::optional<std::filesystem::path> _get_gopro_session_file() const;

 private:
  bool save_session(const std::string& cookie_string);
  // What a remembered session of the current account is sealed for.
  std::string session_purpose() const;
  // Sleeps, but wakes when the worker's window closes or the object goes.
  // True when it woke for one of those.
  struct Watch;
  bool pause(Watch& watch, std::chrono::milliseconds time);

  Needs needs_;
  const SignInTiming timing_;
  std::atomic<bool> stopping_{false};
  struct Worker {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };
  std::vector<std::weak_ptr<Watch>> watches_;  // under workers_mutex_
  std::mutex workers_mutex_;
  std::vector<Worker> workers_;
};

}  // namespace brindlo
