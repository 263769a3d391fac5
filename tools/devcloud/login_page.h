#pragma once

#include "tools/devcloud/router.h"
#include "tools/devcloud/service.h"

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace devcloud {

// The shapes of login page the web host can serve, one per server.
enum class LoginVariant {
  standard,         // name="email"/"password" fields and a submit button
  delayed_fields,   // the form appears only after LoginOptions::field_delay
  prefilled_email,  // the e-mail field comes filled in
  other_names,      // fields and button found only by later selectors
  text_button,      // a button found only by its text
  watched_setter,   // a framework watches its inputs' own `value` setters
  no_submit,        // no submit control: the user presses Enter
  script_form,      // a script posts the form and shows a refusal in the page
  elsewhere,        // before its fields appear, the page sends the window to
                    // /elsewhere on another origin (localhost for 127.0.0.1):
                    // a look-alike form that sets sign-in cookies of its own
};

std::optional<LoginVariant> login_variant_from_name(std::string_view name);

inline constexpr const char* kLoginEmail = "hero@devcloud.test";
inline constexpr const char* kLoginPassword = "pa|ss word";

struct LoginOptions {
  LoginVariant variant = LoginVariant::standard;
  std::string email = kLoginEmail;
  std::string password = kLoginPassword;
  std::chrono::milliseconds field_delay{1500};
  // What the prefilled page shows in its e-mail field; empty: `email`.
  std::string prefill;
};

// The cookie set beside the sign-in cookies, first of the three.
inline constexpr const char* kLoginExtraCookie = "gp_region";

// GET /login and POST /login on the web host. Right credentials get a new
// live token as gp_access_token (HttpOnly), gp_user_id and an unrelated
// cookie; wrong ones get the form again with status 401 and no cookie, or,
// asked for JSON (the script form), {"ok": false, "message"} with status 200.
// Every page links to /help on another origin.
void register_login_page(Router& router, ServiceContext& context, const LoginOptions& options);

}  // namespace devcloud
