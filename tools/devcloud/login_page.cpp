/*
 * Serves the login pages of the simulated web host and signs users in. For GET /login, page wraps
 * the form that body_for picks for the configured variant; POST /login compares the posted fields
 * with the options and, on a match, issues a session and sets its cookies. Scripts that ask for
 * JSON get JSON, other callers get HTML. A second group of routes plays a different site, reached
 * under the host's other name. The /login handlers share one copy of the options, and those that
 * issue tokens go through the ServiceContext, which must outlive the routes.
 */
#include "tools/devcloud/login_page.h"

#include "tools/devcloud/sessions.h"

#include <nlohmann/json.hpp>

#include <array>
#include <memory>
#include <utility>

namespace devcloud {
namespace {

constexpr const char* kHtml = "text/html; charset=utf-8";

// Covers text and quoted attribute values. Working on one input character at a time means the
// ampersand of an inserted entity is not escaped again.
std::string escape_html(std::string_view text) {
  std::string out;
  for (const char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&#39;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

// Posts the credentials as the plain form would.
constexpr const char* kPostScript = R"html(<script>
function postLogin(email, password) {
  const form = document.createElement('form');
  form.method = 'post';
  form.action = '/login';
  for (const [name, value] of [['email', email], ['password', password]]) {
    const field = document.createElement('input');
    field.type = 'hidden';
    field.name = name;
    field.value = value;
    form.appendChild(field);
  }
  document.body.appendChild(form);
  form.submit();
}
</script>)html";

// Used as the standard body, as the fallback, and inside a script string by the delayed variant,
// so it must not contain a closing script tag, nor a script of its own, which innerHTML would not
// run.
constexpr const char* kStandardForm = R"html(<form method="post" action="/login">
<label>Email <input name="email" type="email"></label>
<label>Password <input name="password" type="password"></label>
<button type="submit">Log in</button>
</form>)html";

// The same host by its other name: another origin for the browser.
constexpr const char* kOtherOrigin = "'http://localhost:' + location.port";

// Returns a fragment for the body element. Some variants call postLogin, which works because page
// puts that script in the head first.
std::string body_for(const LoginOptions& options) {
  switch (options.variant) {
    case LoginVariant::standard:
      return kStandardForm;
    case LoginVariant::delayed_fields:
      // Dumping the form as JSON turns it into a valid JavaScript string literal, with its quotes
      // and line breaks escaped. The delay is passed to setTimeout in milliseconds.
      return std::string(R"html(<div id="slot">Loading…</div><script>
setTimeout(() => { document.getElementById('slot').innerHTML = )html") +
             nlohmann::json(std::string(kStandardForm)).dump() + "; }, " + std::to_string(options.field_delay.count()) +
             ");</script>";
    case LoginVariant::prefilled_email:
      // The attribute's opening quote ends the first literal and its closing quote starts the last
      // one, so the escaped value sits between them.
      return R"html(<form method="post" action="/login">
<input name="email" type="email" value=")html" +
             escape_html(options.prefill.empty() ? options.email : options.prefill) + R"html(">
<input name="password" type="password">
<button type="submit">Log in</button>
</form>)html";
    case LoginVariant::other_names:
      // Only the last e-mail selector and the second password selector match;
      // the button is found by its test id.
      return R"html(<form method="post" action="/login">
<input type="text" name="username" class="field" aria-label="Your Email address" autocomplete="off">
<input type="password" name="pass" class="field">
<button type="button">Help</button>
<button type="button" data-testid="Login-Continue" onclick="this.form.submit()">Continue</button>
</form>)html";
    // There is no form element and the inputs have no names, so nothing can be submitted natively.
    // The handler reads the inputs through their ids, and postLogin builds a form with the names
    // the server expects. Cancel comes first, so picking the first button does not log in.
    case LoginVariant::text_button:
      return R"html(<div>
<input type="text" id="who" placeholder="Email or phone">
<input type="password" id="secret">
<button type="button" onclick="history.back()">Cancel</button>
<button type="button" onclick="postLogin(who.value, secret.value)"><span>Sign In</span></button>
</div>)html";
    // The submit handler posts state, not what the fields show. If a script assigns "a" through
    // input.value and fires an input event, written is already "a", the event is ignored and an
    // empty e-mail is posted. Typing, or calling the HTMLInputElement setter directly, leaves
    // written at its old value, so the event updates state.
    case LoginVariant::watched_setter:
      // Like a script framework: what its own setters write is the framework's
      // own doing and is not taken as input; only an input event with a value
      // the framework did not write counts. The element class sits between the
      // element and HTMLInputElement and defines no setter itself.
      return R"html(<form id="login">
<input name="email" type="email">
<input name="password" type="password">
<button type="submit">Log in</button>
</form><script>
const state = {email: '', password: ''};
const native = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value');
const FrameworkInput = Object.create(HTMLInputElement.prototype);
for (const input of document.querySelectorAll('#login input')) {
  Object.setPrototypeOf(input, FrameworkInput);
  let written = '';
  Object.defineProperty(input, 'value', {
    configurable: true,
    get() { return native.get.call(this); },
    set(v) { written = String(v); native.set.call(this, v); },
  });
  input.addEventListener('input', () => {
    const now = native.get.call(input);
    if (now !== written) { written = now; state[input.name] = now; }
  });
}
document.getElementById('login').addEventListener('submit', (event) => {
  event.preventDefault();
  postLogin(state.email, state.password);
});
</script>)html";
    case LoginVariant::no_submit:
      return R"html(<form method="post" action="/login">
<input name="email" type="email">
<input name="password" type="password">
</form>)html";
    // The Accept header must be exactly application/json, since the POST handler compares the
    // whole value. A refusal is read from the ok member rather than the status, and the page does
    // not reload. The cookies arrive with the fetch answer, before the window moves on to
    // /signed-in.
    case LoginVariant::script_form:
      return R"html(<form id="login">
<input name="email" type="email">
<input name="password" type="password">
<div id="problem" class="form-error" role="alert" hidden></div>
<button type="submit">Log in</button>
</form><script>
document.getElementById('login').addEventListener('submit', async (event) => {
  event.preventDefault();
  const form = event.target;
  const answer = await fetch('/login', {method: 'POST', headers: {Accept: 'application/json'},
    body: new URLSearchParams({email: form.email.value, password: form.password.value})});
  const result = await answer.json();
  if (result.ok) { location.href = '/signed-in'; return; }
  const problem = document.getElementById('problem');
  problem.textContent = result.message;
  problem.hidden = false;
});
</script>)html";
    // The window leaves as soon as this script runs, so /login itself offers no fields in this
    // variant.
    case LoginVariant::elsewhere:
      return std::string("<div id=\"slot\">Loading…</div><script>location.href = ") + kOtherOrigin +
             " + '/elsewhere';</script>";
  }
  return kStandardForm;
}

constexpr const char* kSignedInPage =
    "<!doctype html><html><head><meta charset=\"utf-8\"><title>Signed in</title></head>"
    "<body><p>You are signed in.</p></body></html>";

// Uses the field names of the standard form but posts back to /elsewhere, where the typed values
// are not looked at.
constexpr const char* kElsewherePage =
    "<!doctype html><html><head><meta charset=\"utf-8\"><title>Log in</title></head><body><h1>Log in</h1>"
    "<form method=\"post\" action=\"/elsewhere\"><input name=\"email\" type=\"email\">"
    "<input name=\"password\" type=\"password\"><button type=\"submit\">Log in</button></form></body></html>";

// The notice is escaped here, so callers pass plain text; an empty one leaves the paragraph out.
std::string page(const LoginOptions& options, std::string_view notice) {
  std::string html = "<!doctype html><html><head><meta charset=\"utf-8\"><title>Log in</title>";
  html += kPostScript;
  html += "</head><body><h1>Log in</h1>";
  if (!notice.empty()) html += "<p id=\"notice\">" + escape_html(notice) + "</p>";
  html += body_for(options);
  // The link gets its target from a script because the port is taken from location in the browser.
  html += std::string("<p><a id=\"help\">Help</a></p><script>document.getElementById('help').href = ") + kOtherOrigin +
          " + '/help';</script>";
  html += "</body></html>";
  return html;
}

// The first name present wins, even if its value is empty. This lets one handler take both email
// and password and the username and pass of the other_names variant.
std::string field(const httplib::Request& req, std::initializer_list<const char*> names) {
  for (const char* name : names) {
    if (req.has_param(name)) return req.get_param_value(name);
  }
  return {};
}

}  // namespace

std::optional<LoginVariant> login_variant_from_name(std::string_view name) {
  // The array size must match the rows: a spare element would have an empty name and turn an empty
  // argument into the standard variant.
  static constexpr std::array<std::pair<std::string_view, LoginVariant>, 9> kNames{{
      {"standard", LoginVariant::standard},
      {"delayed", LoginVariant::delayed_fields},
      {"prefilled", LoginVariant::prefilled_email},
      {"other-names", LoginVariant::other_names},
      {"text-button", LoginVariant::text_button},
      {"watched", LoginVariant::watched_setter},
      {"no-submit", LoginVariant::no_submit},
      {"script-form", LoginVariant::script_form},
      {"elsewhere", LoginVariant::elsewhere},
  }};
  for (const auto& [text, variant] : kNames) {
    if (text == name) return variant;
  }
  return std::nullopt;
}

void register_login_page(Router& router, ServiceContext& context, const LoginOptions& options) {
  // The handlers run long after this call, so they share ownership of a copy of the options. The
  // context is kept as a bare pointer and must live as long as the router can call them.
  auto o = std::make_shared<const LoginOptions>(options);
  ServiceContext* c = &context;
  router.get("/login", Endpoint::login_page, [o](const httplib::Request&, httplib::Response& res) {
    res.set_header("Cache-Control", "no-store");
    res.set_content(page(*o, {}), kHtml);
  });
  router.post("/login", Endpoint::login_submit, [o, c](const httplib::Request& req, httplib::Response& res) {
    res.set_header("Cache-Control", "no-store");
    // A browser's form post sends a longer Accept list, so it fails this exact comparison and gets
    // HTML.
    const bool json = req.get_header_value("Accept") == "application/json";
    // Either mismatch takes the same path, so the answer does not tell which field was wrong. No
    // session is issued before this test passes.
    if (field(req, {"email", "username"}) != o->email || field(req, {"password", "pass"}) != o->password) {
      if (json) {
        res.set_content(R"({"ok": false, "message": "Incorrect email or password."})", "application/json");
        return;
      }
      res.status = 401;
      res.set_content(page(*o, "Incorrect email or password."), kHtml);
      return;
    }
    const std::string cookie = c->sessions.issue();
    // issue returns a cookie string; the token is taken out of it so it can be sent with
    // attributes of its own.
    const std::string token = cookie_value(cookie, kTokenCookie).value_or("");
    // set_header adds a header rather than replacing one of the same name, so all three cookies
    // are sent, in this order.
    res.set_header("Set-Cookie", std::string(kLoginExtraCookie) + "=eu-west; Path=/");
    // HttpOnly hides the token from page scripts; the other two cookies stay readable through
    // document.cookie.
    res.set_header("Set-Cookie", std::string(kTokenCookie) + "=" + token + "; Path=/; HttpOnly");
    res.set_header("Set-Cookie", std::string(kUserCookie) + "=" + c->sessions.user_id() + "; Path=/");
    if (json) {
      res.set_content(R"({"ok": true})", "application/json");
      return;
    }
    res.set_content(kSignedInPage, kHtml);
  });
  // The script form's destination after success. It does not examine the request's cookies.
  router.get("/signed-in", Endpoint::login_page,
             [](const httplib::Request&, httplib::Response& res) { res.set_content(kSignedInPage, kHtml); });
  // Another site: a look-alike form that takes whatever is typed, and
  // cookies of GoPro's names holding a live token.
  const auto elsewhere = [c](const httplib::Request&, httplib::Response& res) {
    res.set_header("Cache-Control", "no-store");
    // A fresh token is issued on GET as well as POST, so the cookies are there before anything is
    // typed. Browsers keep cookies by host, not port, so those set under localhost stay apart from
    // those of 127.0.0.1.
    const std::string cookie = c->sessions.issue();
    res.set_header("Set-Cookie",
                   std::string(kTokenCookie) + "=" + cookie_value(cookie, kTokenCookie).value_or("") + "; Path=/");
    res.set_header("Set-Cookie", std::string(kUserCookie) + "=" + c->sessions.user_id() + "; Path=/");
    res.set_content(kElsewherePage, kHtml);
  };
  router.get("/elsewhere", Endpoint::login_elsewhere, elsewhere);
  router.post("/elsewhere", Endpoint::login_elsewhere, elsewhere);
  router.get("/help", Endpoint::login_elsewhere, [](const httplib::Request&, httplib::Response& res) {
    res.set_content("<!doctype html><title>Help</title><p>Help.</p>", kHtml);
  });
}

}  // namespace devcloud
