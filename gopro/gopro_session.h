#pragma once

#include <string>

#include "core/locked.h"
#include "gopro/gopro_page.h"
#include "gopro/gopro_plus.h"
#include "gopro/gopro_timing.h"
#include "platform/toolkit.h"

namespace brindlo {

// The held GoPro sign-in (the cookie string, a secret) and the ways to get
// one. A run takes a snapshot when it starts.
class GoProSession {
 public:
  GoProSession(platform::Toolkit& toolkit, GoProPage& page, const net::HttpClient& http, std::string api_url,
               GoProTiming timing);

  // The bridge operation: signs in with a cookie string pasted from the
  // clipboard, once the service accepts it.
  void get_clipboard_cookie();

  std::string cookie_string() const { return cookie_string_.get(); }
  bool has_sign_in() const;
  void set_cookie_string(std::string cookie) { cookie_string_.set(std::move(cookie)); }
  void clear() { cookie_string_.set({}); }

  // What a client for the service needs, apart from the sign-in.
  GoProLinks links() const { return {api_url_, http_, timing_}; }

 private:
  platform::Toolkit& toolkit_;
  GoProPage& page_;
  const net::HttpClient& http_;
  const std::string api_url_;
  const GoProTiming timing_;
  Locked<std::string> cookie_string_;
};

}  // namespace brindlo
