#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

namespace devcloud {

// Every route the simulated cloud counts and can inject faults into.
// New services add their endpoints here.
enum class Endpoint {
  media_user,    // GET /media/user
  media_search,  // GET /media/search
  media_zip,     // GET /media/x/zip/source
  update_feed,   // GET /update/version.json
  update_file,   // GET /update/files/{name}: installers and signatures
  // The account service, under /account/.
  account_login,           // POST login
  account_register,        // POST register
  account_verify_email,    // POST verify-email
  account_resend,          // POST resend-verification
  account_forgot,          // POST forgot-password
  account_verify_session,  // GET verify-session
  account_test,            // test-only routes under /account/test/
  login_page,              // GET /login (web host)
  login_submit,            // POST /login (web host)
  login_elsewhere,         // GET and POST /elsewhere: a look-alike login on another origin
};
inline constexpr std::size_t kEndpointCount = 15;

constexpr std::size_t index_of(Endpoint e) { return static_cast<std::size_t>(e); }

// Short names: "user", "search", "zip".
std::string_view endpoint_name(Endpoint e);
std::optional<Endpoint> endpoint_from_name(std::string_view name);

}  // namespace devcloud
