#include "gopro/gopro_session.h"

#include <algorithm>
#include <exception>

#include "core/log.h"
#include "core/messages.h"
#include "platform/wait.h"

namespace brindlo {
namespace {

// A Cookie header cannot hold line breaks, NUL or other control characters;
// such text is never sent.
bool has_control_characters(const std::string& text) {
  return std::any_of(text.begin(), text.end(), [](unsigned char c) { return c < 0x20 || c == 0x7f; });
}

}  // namespace

GoProSession::GoProSession(platform::Toolkit& toolkit, GoProPage& page, const net::HttpClient& http,
                           std::string api_url, GoProTiming timing)
    : toolkit_(toolkit), page_(page), http_(http), api_url_(std::move(api_url)), timing_(timing) {}

bool GoProSession::has_sign_in() const {
  return cookie_string_.with([](const std::string& cookie) { return !cookie.empty(); });
}

void GoProSession::get_clipboard_cookie() {
  try {
    const auto text = platform::wait_for<std::string>([this](auto done) { toolkit_.clipboard_text(std::move(done)); },
                                                      timing_.clipboard_limit);
    if (!text) throw std::runtime_error("the clipboard could not be read");
    if (text->empty() || text->find("gp_access_token") == std::string::npos || has_control_characters(*text)) {
      page_.showAuthError(msg::kBadCookie());
      return;
    }
    // The held sign-in stays until the pasted one is checked: a run started
    // meanwhile uses it, and a wrong paste does not sign the user out.
    switch (GoProPlus(*text, links()).check()) {
      case SignInCheck::valid:
        cookie_string_.set(*text);
        page_.onAuthSuccess();
        break;
      case SignInCheck::refused:
        page_.showAuthError(msg::kExpiredCookie());
        break;
      case SignInCheck::unanswered:
        page_.showAuthError(msg::kCookieUnchecked());
        break;
    }
  } catch (const std::exception& error) {
    log::error(std::string("Exception in get_clipboard_cookie: ") + error.what());
    page_.showAuthError(msg::kSystemError(error.what()));
  }
}

}  // namespace brindlo
