/*
 * Signs in to GoPro by opening its login page in a window and polling that window's cookies until
 * both sign-in cookies are there, while a script fills in stored credentials if there are some.
 * login_gopro_native starts a worker thread, which hands the cookie string to needs_.hold_cookie,
 * seals it into a per-account file if asked, and tells the page the outcome. _load_gopro_session
 * goes the other way: it unseals that file, has the cookie checked and, on a refusal with
 * credentials stored, starts the window again. The destructor and the workers meet through
 * workers_mutex_, stopping_ and one Watch per worker.
 */
#include "gopro/gopro_sign_in.h"

#include <algorithm>
#include <exception>
#include <stdexcept>

#include "account/account_files.h"
#include "core/json.h"
#include "core/log.h"
#include "core/messages.h"
#include "gopro/autofill_script.h"
#include "gopro/gopro_plus.h"
#include "net/url.h"
#include "platform/path_text.h"
#include "platform/wait.h"

namespace brindlo {
namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* kLoginWindowTitle = "GoPro Login";
constexpr int kWindowWidth = 500;
constexpr int kWindowHeight = 700;
constexpr const char* kTokenCookie = "gp_access_token";
// What the auto-fill script may say through the window's channel.
constexpr const char* kSaysSubmitted = "Clicking submit button";
constexpr const char* kSaysNoSubmit = "Submit button not found, user may need to click manually";
// Messages are compared whole with this list, so a text changed in the script must be changed here
// too or it is dropped.
const std::string kAutofillSays[] = {
    "Not GoPro's page: nothing filled", "Fields not found yet",    "Fields not visible yet", "Already filled",
    "Filling credentials...",           "Filling the password...", kSaysSubmitted,           kSaysNoSubmit};
constexpr const char* kUserCookie = "gp_user_id";

// The cookies by name in the order the names first appear; a later cookie of
// a name replaces the earlier value. Empty unless both sign-in cookies are in.
std::string cookie_string_of(const std::vector<platform::Cookie>& cookies) {
  // A vector, not a std::map, keeps the order of first appearance: a=1, b=2, a=3 is joined as
  // "a=3; b=2".
  std::vector<std::pair<std::string, std::string>> map;
  for (const auto& cookie : cookies) {
    auto it = std::find_if(map.begin(), map.end(), [&](const auto& entry) { return entry.first == cookie.name; });
    if (it != map.end()) {
      it->second = cookie.value;
    } else {
      map.emplace_back(cookie.name, cookie.value);
    }
  }
  const auto has = [&](const char* name) {
    return std::any_of(map.begin(), map.end(), [&](const auto& entry) { return entry.first == name; });
  };
  // Only the names are tested here; half a sign-in gives an empty string, which the worker reads
  // as "not yet" and polls again.
  if (!has(kTokenCookie) || !has(kUserCookie)) return {};
  std::string joined;
  for (const auto& [name, value] : map) {
    if (!joined.empty()) joined += "; ";
    joined += name;
    joined += '=';
    joined += value;
  }
  return joined;
}

}  // namespace

// What a worker waits on: its window closing, or the object going.
struct GoProSignIn::Watch {
  // Guards both flags; they are set under it so that a waiter cannot miss the change between
  // testing them and falling asleep.
  std::mutex mutex;
  std::condition_variable wake;
  bool closed = false;
  bool stopping = false;
};

GoProSignIn::GoProSignIn(Needs needs, SignInTiming timing) : needs_(std::move(needs)), timing_(timing) {
  // Never "anywhere": without a list the window keeps to GoPro's own origin.
  if (needs_.login_hosts.empty()) {
    const auto origin = net::origin_of(needs_.gopro_web_url);
    needs_.login_hosts.push_back(origin ? *origin : "none");
  }
}

// The order matters. stopping_ is set before the lock is taken, so a later login_gopro_native
// starts nothing, and a worker that registers its watch after the move sees the flag right
// afterwards. The lists are moved out so that the joins run without workers_mutex_, which a
// starting worker still needs.
GoProSignIn::~GoProSignIn() {
  stopping_.store(true);
  std::vector<Worker> workers;
  std::vector<std::weak_ptr<Watch>> watches;
  {
    std::lock_guard lock(workers_mutex_);
    workers = std::move(workers_);
    watches = std::move(watches_);
  }
  for (const auto& weak : watches) {
    if (const auto watch = weak.lock()) {
      {
        std::lock_guard lock(watch->mutex);
        watch->stopping = true;
      }
      watch->wake.notify_all();
    }
  }
  for (auto& worker : workers) {
    if (worker.thread.joinable()) worker.thread.join();
  }
}

// Returns at once if a flag is already set; false means the full time passed. The predicate also
// absorbs spurious wake-ups.
bool GoProSignIn::pause(Watch& watch, std::chrono::milliseconds time) {
  std::unique_lock lock(watch.mutex);
  return watch.wake.wait_for(lock, time, [&] { return watch.closed || watch.stopping; });
}

// The thread is created and listed under one lock, so the destructor either finds it in workers_
// or has already set stopping_.
void GoProSignIn::login_gopro_native(bool remember_me) {
  auto done = std::make_shared<std::atomic<bool>>(false);
  std::lock_guard lock(workers_mutex_);
  if (stopping_.load()) return;
  // Finished workers are joined here, so the list stays short.
  std::erase_if(workers_, [](Worker& worker) {
    // done is stored as the worker's last step, so the join below hardly waits; a worker still
    // running is left in the list.
    if (!worker.done->load()) return false;
    worker.thread.join();
    return true;
  });
  workers_.push_back({std::thread([this, remember_me, done] {
                        try {
                          // An exception leaving a thread function would end the program, so it is
                          // logged here, and done is set either way.
                          _native_login_worker(remember_me);
                        } catch (const std::exception& error) {
                          log::error(std::string("GoPro sign-in worker failed: ") + error.what());
                        }
                        done->store(true);
                      }),
                      done});
}

// The key follows the program's account, not the GoPro e-mail, which is part of the secret itself.
std::optional<std::string> GoProSignIn::_get_gopro_keyring_key() const {
  const std::string email = needs_.current_email();
  if (email.empty()) return std::nullopt;
  return "gopro_creds_" + email;
}

std::optional<std::filesystem::path> GoProSignIn::_get_gopro_session_file() const {
  const std::string email = needs_.current_email();
  if (email.empty()) return std::nullopt;
  return account_file(needs_.data_folder, "gopro_session", email);
}

// Splits the secret at its first bar, so a password may hold bars: "a@b|p|q" gives "a@b" and
// "p|q". No account, no entry, no bar and a failing store all come back as nothing.
std::optional<std::pair<std::string, std::string>> GoProSignIn::_get_gopro_creds() {
  const auto key = _get_gopro_keyring_key();
  if (!key) return std::nullopt;
  try {
    const auto secret = needs_.credentials.get(kGoProCredentialService, *key);
    if (!secret) return std::nullopt;
    const size_t bar = secret->find('|');
    if (bar == std::string::npos) return std::nullopt;
    return std::pair{secret->substr(0, bar), secret->substr(bar + 1)};
  } catch (const std::exception& error) {
    log::error(std::string("Failed to read GoPro credentials: ") + error.what());
    return std::nullopt;
  }
}

bool GoProSignIn::save_gopro_creds(const std::string& email, const std::string& password) {
  const auto key = _get_gopro_keyring_key();
  if (!key) {
    log::warning("Cannot save GoPro credentials: no user logged in");
    return false;
  }
  // The first bar ends the e-mail when the secret is read back.
  if (email.find('|') != std::string::npos) {
    log::warning("Cannot save GoPro credentials: the e-mail holds a '|'");
    return false;
  }
  const std::string account = needs_.current_email();
  try {
    if (!needs_.credentials.set(kGoProCredentialService, *key, email + "|" + password)) {
      log::error("Failed to save GoPro credentials for " + account + ": the credential store did not answer");
      return false;
    }
  } catch (const std::exception& error) {
    log::error("Failed to save GoPro credentials for " + account + ": " + error.what());
    return false;
  }
  log::info("GoPro credentials saved for " + account);
  return true;
}

std::string GoProSignIn::get_saved_gopro_email() {
  const auto creds = _get_gopro_creds();
  return creds ? creds->first : std::string();
}

// Used for both sealing and unsealing. If this text changes, files already written are opened for
// another purpose than they were sealed for.
std::string GoProSignIn::session_purpose() const { return "gopro_session " + normalised_email(needs_.current_email()); }

bool GoProSignIn::save_session(const std::string& cookie_string) {
  const auto file = _get_gopro_session_file();
  if (!file) {
    log::warning("Cannot save GoPro session: no user logged in");
    return false;
  }
  try {
    // Sealing comes before the write, so when it yields nothing an existing session file stays as
    // it was and no clear text reaches the disk.
    const auto sealed = needs_.protector.protect(cookie_string, session_purpose());
    if (!sealed) {
      log::error("Cannot save GoPro session: the secret store is not available, so nothing is written");
      return false;
    }
    write_json_file(*file, Json::object({{"cookie_string", *sealed}}), FileAccess::owner_only);
    return true;
  } catch (const std::exception& error) {
    log::error(std::string("Failed to save GoPro session: ") + error.what());
    return false;
  }
}

// Runs until one of five ends: cookies captured, stored password refused, window closed by the
// user, time limit reached, or the object going. The last one tells the page nothing.
void GoProSignIn::_native_login_worker(bool remember_me) {
  const auto creds = _get_gopro_creds();
  // The worker is the owner; watches_ and on_close hold weak pointers, so a late close event finds
  // nothing to touch.
  auto watch = std::make_shared<Watch>();
  {
    std::lock_guard lock(workers_mutex_);
    std::erase_if(watches_, [](const std::weak_ptr<Watch>& weak) { return weak.expired(); });
    // Registered first, stopping_ tested second: the destructor then either finds this watch in
    // the list or is noticed by the test below. The other way round, it could fall between the two
    // and wait for the full time limit.
    watches_.push_back(watch);
  }
  if (stopping_.load()) return;

  // What the window's channel and its page's requests told since the fill.
  struct Heard {
    std::mutex mutex;
    bool submitted = false;
    bool refused = false;
    bool submit_needed = false;
  };
  // Shared with the window's callbacks, which may still hold it after the worker has returned.
  auto heard = std::make_shared<Heard>();
  const auto hear = [heard](auto change) {
    std::lock_guard lock(heard->mutex);
    change(*heard);
  };

  platform::WindowOptions options;
  options.title = kLoginWindowTitle;
  options.width = kWindowWidth;
  options.height = kWindowHeight;
  options.url = needs_.gopro_web_url + "/login";
  options.ephemeral = true;
  options.allowed_origins = needs_.login_hosts;
  options.on_external_link = needs_.open_in_browser;
  // Text outside the fixed list is dropped before it is logged, so a page cannot write into the
  // log through this channel.
  options.on_apart_message = [hear](const std::string& text) {
    if (std::find(std::begin(kAutofillSays), std::end(kAutofillSays), text) == std::end(kAutofillSays)) return;
    log::info("GoPro AutoFill: " + text);
    if (text == kSaysSubmitted) hear([](Heard& h) { h.submitted = true; });
    if (text == kSaysNoSubmit) hear([](Heard& h) { h.submit_needed = true; });
  };
  // A refusing status counts only from a login host and only after the script has reported its
  // submit; earlier ones say nothing of the stored password. Once set, refused stays set.
  options.on_response = [hear, hosts = needs_.login_hosts](const std::string&, const std::string& url, int status) {
    const auto origin = net::origin_of(url);
    if (!refuses_sign_in(status) || !origin || std::find(hosts.begin(), hosts.end(), *origin) == hosts.end()) return;
    hear([](Heard& h) { h.refused = h.refused || h.submitted; });
  };
  options.on_close = [weak = std::weak_ptr<Watch>(watch)] {
    if (const auto closed = weak.lock()) {
      {
        std::lock_guard lock(closed->mutex);
        closed->closed = true;
      }
      closed->wake.notify_all();
    }
  };
  // Copied now because options is moved into open_window on the next line.
  const std::string login_url = options.url;
  const std::shared_ptr<platform::Window> window = needs_.toolkit.open_window(std::move(options));
  const auto ended = [&] {
    std::lock_guard lock(watch->mutex);
    return watch->closed || watch->stopping;
  };
  // Scripts run only in GoPro's own page, checked again when they run.
  const std::string gopro_origin = net::origin_of(needs_.gopro_web_url).value_or("none");
  const auto answer = [&](const std::string& script) {
    return platform::wait_for<std::string>(
        [&](auto done) { window->eval_apart(script, gopro_origin, std::move(done)); }, timing_.window_answer_limit);
  };
  const auto on_gopro = [&] {
    const auto uri = platform::wait_for<std::string>([&](auto done) { window->current_uri(std::move(done)); },
                                                     timing_.window_answer_limit);
    return uri && net::origin_of(*uri) == gopro_origin;
  };

  // The result can be ignored, as the loop condition tests ended() first. The overall limit starts
  // only after this wait.
  pause(*watch, timing_.first_wait);
  const auto start = Clock::now();
  bool filled = false;
  bool told_submit = false;
  std::optional<Clock::time_point> last_attempt;
  while (!ended() && Clock::now() - start < timing_.overall_limit) {
    // Waiting comes before reading, so with the default times the first cookie read is 3000 + 500
    // = 3500 ms after the window opens.
    if (pause(*watch, timing_.poll_interval)) break;
    // GoPro's own cookies alone: another site's of the same names are no sign-in.
    const auto cookies = platform::wait_for<std::vector<platform::Cookie>>(
        [&](auto done) { window->cookies(login_url, std::move(done)); }, timing_.window_answer_limit);
    std::string cookie_string;
    try {
      // A read that timed out leaves the string empty and simply costs this round.
      if (cookies) cookie_string = cookie_string_of(*cookies);
    } catch (const std::exception& error) {
      log::error(std::string("Error parsing cookies: ") + error.what());
    }
    if (!cookie_string.empty()) {
      // The sign-in is held before the page hears of success. A failed save is only logged, since
      // the sign-in works without being remembered.
      needs_.hold_cookie(cookie_string);
      if (remember_me) save_session(cookie_string);
      window->close();
      needs_.page.onAuthSuccess();
      return;
    }

    // The password is filled only into GoPro's own page: checked here before
    // each fill, and again by the script itself.
    if (creds && !filled && (!last_attempt || Clock::now() - *last_attempt >= timing_.autofill_gap)) {
      // Set before the page is checked, so an attempt on another page uses up the gap as well.
      // With the defaults of 500 and 1500 ms, about every third round tries.
      last_attempt = Clock::now();
      if (on_gopro()) {
        const auto result = answer(gopro_autofill_script(needs_.gopro_web_url, creds->first, creds->second,
                                                         timing_.password_delay, timing_.submit_delay));
        // Script results arrive as JSON text, hence the quotes inside the raw strings. Any other
        // answer, or none, leaves filled false and the fill is tried again after the gap.
        filled = result == R"("FILLED")" || result == R"("ALREADY_FILLED")";
      }
    }
    // Copied field by field because the mutex makes Heard uncopyable; the page and the window are
    // then called without the lock.
    Heard now;
    hear([&](Heard& h) {
      now.submitted = h.submitted;
      now.refused = h.refused;
      now.submit_needed = h.submit_needed;
    });
    if (now.submit_needed && !told_submit) {
      told_submit = true;
      needs_.page.onGoProSubmitNeeded();
    }
    // Cookies were looked at earlier in the round, so a successful sign-in wins over a refusal.
    // The page is asked by script only when no refusing response was heard.
    if (filled && now.submitted &&
        (now.refused || answer(gopro_refusal_script(needs_.gopro_web_url)) == R"("REFUSED")")) {
      log::warning("GoPro refused the stored GoPro password");
      window->close();
      needs_.page.onStoredPasswordRefused();
      return;
    }
  }

  // Read before close() below, whose close event could otherwise make a time-out look like the
  // user's cancelling.
  const bool user_closed = [&] {
    std::lock_guard lock(watch->mutex);
    return watch->closed && !watch->stopping;
  }();
  window->close();
  if (stopping_.load()) return;
  if (user_closed) {
    log::info("GoPro sign-in window closed before sign-in");
    needs_.page.onGoProLoginCancelled();
  } else {
    needs_.page.showAuthError(msg::kLoginTimeout());
  }
}

// Missing files, missing fields and empty values end quietly. Only a clear refusal deletes the
// file; a session that cannot be unsealed or checked is left on disk.
void GoProSignIn::_load_gopro_session() {
  const auto file = _get_gopro_session_file();
  if (!file) return;
  try {
    if (!std::filesystem::exists(*file)) return;
    Json data;
    try {
      data = read_json_file(*file);
    } catch (const Json::exception&) {
      // The parser's message quotes the text, which holds the secret.
      throw std::runtime_error("the file is not valid JSON");
    }
    if (!data.is_object() || !data.contains("cookie_string") || !data["cookie_string"].is_string()) return;
    const std::string stored = data["cookie_string"].get<std::string>();
    if (stored.empty()) return;
    const auto cookie_string = needs_.protector.unprotect(stored, session_purpose());
    if (!cookie_string) {
      log::warning("Remembered GoPro session cannot be opened; it counts as none");
      return;
    }
    const SignInCheck check = needs_.validate(*cookie_string);
    if (check == SignInCheck::valid) {
      needs_.hold_cookie(*cookie_string);
      // A session an earlier version left in the clear, or sealed in an
      // earlier form, is sealed now.
      if (!needs_.protector.is_protected(stored)) save_session(*cookie_string);
      needs_.page.onAuthSuccess();
      return;
    }
    if (check == SignInCheck::unanswered) {
      // Offline or a bad day at GoPro: no verdict, so the session stays.
      log::warning("Remembered GoPro session could not be checked; kept");
      needs_.page.showAuthError(msg::kGoProUnreachable());
      return;
    }
    // Only a refused session gets here. It is removed even when no credentials are stored to renew
    // it.
    std::filesystem::remove(*file);
    log::info("Remembered GoPro session expired; removed");
    if (!_get_gopro_creds()) return;
    needs_.page.showErrorOverlay(msg::kSessionExpiredTitle(), msg::kSessionExpiredText());
    // Blocks the calling thread for the length of the notice.
    std::this_thread::sleep_for(timing_.reauth_notice);
    needs_.page.hideErrorOverlay();
    // Passes true so that the renewed sign-in replaces the file just removed.
    login_gopro_native(true);
  } catch (const std::exception& error) {
    log::error(std::string("Failed to load GoPro session: ") + error.what());
  }
}

}  // namespace brindlo
