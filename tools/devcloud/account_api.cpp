/*
 * Registers the HTTP handlers of the account service and turns each request into a call on
 * Accounts, whose AccountAnswer becomes the status and JSON body of the response. A service route
 * first passes through intercepted, which may answer in its place, then checks its input and calls
 * Accounts. The routes under test/ skip that step, so the switches can still be changed while the
 * service routes stall or answer with errors. The handlers hold references to the context and the
 * accounts, so both must outlive the router.
 */
#include "tools/devcloud/account_api.h"

#include <nlohmann/json.hpp>

#include <algorithm>

namespace devcloud {
namespace {

using nlohmann::json;

constexpr const char* kPrefix = "/account/";

void send(httplib::Response& res, int status, const json& body) {
  res.status = status;
  res.set_content(body.dump(), kJson);
}

// What every service route does before its own work: the switches, then an
// injected status fault (a JSON body with no message, as a gateway sends).
bool intercepted(ServiceContext& c, Accounts& accounts, Endpoint e, httplib::Response& res) {
  // The stall is capped by max_stall: a switch of 5000 ms with a cap of 2000 ms waits 2000 ms. A
  // stall of zero skips the block, so no request is counted as stalled.
  if (const auto stall = std::min(accounts.stall(), c.limits.max_stall); stall.count() > 0) {
    // The count goes up before the wait and down after it, so stalled() shows a request exactly
    // while it is held. Accounts locks its mutex inside these calls but not during the wait, so
    // other requests can go on.
    accounts.stall_begins();
    const bool served = c.lifeline.wait_for(stall);
    accounts.stall_ends();
    if (!served) {
      // The wait did not run its course, so the request ends here with a bare status and never
      // reaches Accounts.
      res.status = 503;
      return true;
    }
  }
  // Comes before the fault lookup, so a request answered with the HTML page uses up no injected
  // fault.
  if (accounts.html_errors()) {
    res.status = 502;
    res.set_content(std::string(gateway_error_page()), "text/html; charset=utf-8");
    return true;
  }
  // These routes have no page number, so a rule tied to a page cannot match. Only the status of
  // the outcome is used here; its body and content plans are not applied.
  if (const FaultOutcome fault = c.faults.take(e, std::nullopt); fault.status != 0) {
    send(res, fault.status, {{"status", fault.status}, {"error", "injected fault"}});
    return true;
  }
  return false;
}

using Route = AccountAnswer (Accounts::*)(const json&);

// Shared by the POST routes that differ only in path, endpoint and Accounts method. The lambda
// copies the endpoint and the member pointer but refers to c and accounts.
void post_route(Router& router, ServiceContext& c, Accounts& accounts, const char* path, Endpoint e, Route route) {
  router.post(std::string(kPrefix) + path, e,
              [&c, &accounts, e, route](const httplib::Request& req, httplib::Response& res) {
                if (intercepted(c, accounts, e, res)) return;
                // With exceptions turned off, malformed JSON gives a discarded value instead of a
                // throw. That value is not an object, so it gets the same 400 as an array or a
                // bare number.
                const json request = json::parse(req.body, nullptr, false);
                if (!request.is_object())
                  return send(res, 400, {{"message", "The request body is not a JSON object."}});
                const AccountAnswer answer = (accounts.*route)(request);
                send(res, answer.status, answer.body);
              });
}

// A JSON object body for the test routes; nothing when it is not one.
std::optional<json> object_body(const httplib::Request& req) {
  json body = json::parse(req.body, nullptr, false);
  if (!body.is_object()) return std::nullopt;
  return body;
}

}  // namespace

void register_account_api(Router& router, ServiceContext& context, Accounts& accounts) {
  ServiceContext& c = context;
  post_route(router, c, accounts, "login", Endpoint::account_login, &Accounts::login);
  post_route(router, c, accounts, "register", Endpoint::account_register, &Accounts::register_account);
  post_route(router, c, accounts, "verify-email", Endpoint::account_verify_email, &Accounts::verify_email);
  post_route(router, c, accounts, "resend-verification", Endpoint::account_resend, &Accounts::resend_verification);
  post_route(router, c, accounts, "forgot-password", Endpoint::account_forgot, &Accounts::forgot_password);

  // Does not use post_route, since the session token comes in a header and there is no JSON body
  // to parse.
  router.get(std::string(kPrefix) + "verify-session", Endpoint::account_verify_session,
             [&c, &accounts](const httplib::Request& req, httplib::Response& res) {
               if (intercepted(c, accounts, Endpoint::account_verify_session, res)) return;
               const AccountAnswer answer = accounts.verify_session(req.get_header_value("Authorization"));
               send(res, answer.status, answer.body);
             });

  // Test-only: what a test or the demo would read from a mailbox, and the
  // switches of a running devcloud program.
  router.get(std::string(kPrefix) + "test/code", Endpoint::account_test,
             [&accounts](const httplib::Request& req, httplib::Response& res) {
               // A missing parameter reads as empty text and is looked up like any other address.
               // The 404 covers an unknown account as well as one whose code was already used.
               const std::string email = req.get_param_value("email");
               const auto code = accounts.code_for(email);
               if (!code) return send(res, 404, {{"message", "no code waiting"}});
               send(res, 200, {{"email", email}, {"code", *code}});
             });
  router.post(std::string(kPrefix) + "test/revoke", Endpoint::account_test,
              [&accounts](const httplib::Request& req, httplib::Response& res) {
                const auto body = object_body(req);
                // The order matters: body is dereferenced only once it is known to exist, and the
                // const operator[] may only be used on a key that is present.
                if (!body || !body->contains("email") || !(*body)["email"].is_string())
                  return send(res, 400, {{"message", "email needed"}});
                send(res, 200, {{"revoked", accounts.revoke_all((*body)["email"].get<std::string>())}});
              });
  router.post(std::string(kPrefix) + "test/switches", Endpoint::account_test,
              [&accounts](const httplib::Request& req, httplib::Response& res) {
                const auto body = object_body(req);
                if (!body) return send(res, 400, {{"message", "a JSON object needed"}});
                // Each switch is optional and applied on its own. A missing key or a value of the
                // wrong type leaves that switch as it was and is not reported as an error.
                if (const auto it = body->find("verification"); it != body->end() && it->is_boolean())
                  accounts.set_verification(it->get<bool>());
                if (const auto it = body->find("html_errors"); it != body->end() && it->is_boolean())
                  accounts.set_html_errors(it->get<bool>());
                // Only non-negative whole numbers count as unsigned here: 250 sets a quarter of a
                // second, while -1 and 2.5 are ignored.
                if (const auto it = body->find("stall_ms"); it != body->end() && it->is_number_unsigned())
                  accounts.set_stall(std::chrono::milliseconds(it->get<std::int64_t>()));
                // Reads the values back, so an empty object {} can be posted to query them. The
                // stall is the one stored, before the cap that intercepted applies.
                send(res, 200, {{"html_errors", accounts.html_errors()}, {"stall_ms", accounts.stall().count()}});
              });
}

}  // namespace devcloud
