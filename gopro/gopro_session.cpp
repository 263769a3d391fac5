#include "gopro/gopro_session.h"

namespace brindlo {

GoProSession::GoProSession(platform::Toolkit& toolkit, GoProPage& page, const net::HttpClient& http,
                           std::string api_url, GoProTiming timing)
    : toolkit_(toolkit), page_(page), http_(http), api_url_(std::move(api_url)), timing_(std::move(timing)) {}

bool GoProSession::has_sign_in() const {
  return cookie_string_.with([](const std::string& cookie) { return !cookie.empty(); });
}

}  // namespace brindlo
