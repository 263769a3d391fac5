/*
 * Builds, as text, the two scripts of a login: one fills the form and submits it, the other looks
 * afterwards for an error the submit brought up. Nothing runs here; the caller gets a string to
 * evaluate in the page. Each script is one immediately invoked function joined from pieces: a head
 * that opens it and declares the inputs as constants, the shared helpers, and a tail that closes
 * it. The fill leaves the error texts it saw in window.brindloErrorsBefore and the second script
 * compares against them, so both have to run in the same script world to see that value.
 */
#include "gopro/autofill_script.h"

#include "core/js.h"

namespace brindlo {
namespace {

// What both scripts share: the page must be GoPro's, and what it shows as
// an error. Texts go to our side through the window's own channel, never to
// the page's console, which the site's scripts can read.
constexpr std::string_view kShared = R"js(
  const say = (text) => {
    try {
      window.webkit.messageHandlers.brindlo_apart.postMessage(text);
    } catch (e) {
      // no channel: nothing is said
    }
  };
  const onGoPro = () => location.origin === new URL(site).origin;
  // The visible error texts of the page, as a refused password shows one.
  const errorTexts = () => Array.from(document.querySelectorAll(
    '[role="alert"], [aria-live="assertive"], [class*="error" i], [id*="error" i], [data-testid*="error" i]'))
    .filter((element) => element.getBoundingClientRect().height > 0)
    .map((element) => (element.innerText || '').trim())
    .filter((text) => text !== '');
)js";

// The answer is returned before the password is typed: 'FILLED' means the timers are set, not that
// the form has gone. With delays of 500 and 300 ms the password goes in at about 500 ms and the
// click follows at about 800 ms, so a missing submit button can only be told through say().
// 'NOT_READY' leaves the page untouched and the script may be run again; a run after 'FILLED'
// finds our own e-mail shown and would submit a second time. In first(), the order of the
// selectors decides, not the order in the document, so the exact ones stand before the loose ones.
constexpr std::string_view kBody = R"js(
  // The password goes to GoPro's own page alone.
  if (!onGoPro()) {
    say('Not GoPro\'s page: nothing filled');
    return 'WRONG_ORIGIN';
  }
  const first = (selectors, usable = () => true) => {
    for (const selector of selectors) {
      let found = null;
      try {
        found = document.querySelector(selector);
      } catch (e) {
        continue;  // a selector this engine rejects
      }
      if (found && usable(found)) return found;
    }
    return null;
  };
  const emailField = first(['input[name="email"]', 'input[type="email"]', 'input[id*="email" i]',
    'input[placeholder*="email" i]', 'input[autocomplete="email"]', 'input[autocomplete="username"]',
    'input[data-testid*="email" i]', 'input[aria-label*="email" i]']);
  const passwordField = first(['input[name="password"]', 'input[type="password"]', 'input[id*="password" i]',
    'input[placeholder*="password" i]', 'input[autocomplete="current-password"]', 'input[data-testid*="password" i]',
    'input[aria-label*="password" i]']);
  if (!emailField || !passwordField) {
    say('Fields not found yet');
    return 'NOT_READY';
  }
  if (emailField.getBoundingClientRect().height === 0 || passwordField.getBoundingClientRect().height === 0) {
    say('Fields not visible yet');
    return 'NOT_READY';
  }
  // The stored e-mail already shown needs only the password.
  const shown = emailField.value.trim();
  if (shown && shown.toLowerCase() !== email.trim().toLowerCase()) {
    say('Already filled');
    return 'ALREADY_FILLED';
  }
  // What the page showed before, so that an error after the submit stands out.
  window.brindloErrorsBefore = errorTexts();
  const setterOn = (object) => {
    const descriptor = Object.getOwnPropertyDescriptor(object, 'value');
    return descriptor && descriptor.set;
  };
  // The nearest setter up the prototype chain: a page's own element class may
  // inherit it rather than define it.
  const inheritedSetter = (element) => {
    for (let proto = Object.getPrototypeOf(element); proto; proto = Object.getPrototypeOf(proto)) {
      const setter = setterOn(proto);
      if (setter) return setter;
    }
    return undefined;
  };
  // A framework that watches its inputs ignores what goes through its own
  // setter, so the value goes in underneath it.
  const setValue = (element, value) => {
    const own = setterOn(element);
    const inherited = inheritedSetter(element);
    if (own && inherited && own !== inherited) inherited.call(element, value);
    else if (own) own.call(element, value);
    else element.value = value;
    element.dispatchEvent(new Event('input', {bubbles: true, cancelable: true}));
    element.dispatchEvent(new Event('change', {bubbles: true, cancelable: true}));
    element.dispatchEvent(new KeyboardEvent('keydown', {bubbles: true}));
    element.dispatchEvent(new KeyboardEvent('keyup', {bubbles: true}));
  };
  say(shown ? 'Filling the password...' : 'Filling credentials...');
  if (!shown) {
    emailField.focus();
    setValue(emailField, email);
  }
  setTimeout(() => {
    if (!onGoPro()) return;
    passwordField.focus();
    setValue(passwordField, password);
    setTimeout(() => {
      let submit = first(['button[type="submit"]', 'input[type="submit"]', 'button[data-testid*="login" i]',
        'button[data-testid*="submit" i]', 'button[aria-label*="login" i]', 'button[aria-label*="sign in" i]',
        'form button:not([type="button"])'], (element) => !element.disabled);
      if (!submit) {
        submit = Array.from(document.querySelectorAll('button, input[type="submit"]')).find((element) => {
          const text = (element.innerText || element.value || '').toLowerCase();
          return ['login', 'sign in', 'log in'].some((word) => text.includes(word));
        }) || null;
      }
      if (submit) {
        say('Clicking submit button');
        submit.click();
      } else {
        say('Submit button not found, user may need to click manually');
      }
    }, submitDelay);
  }, passwordDelay);
  return 'FILLED';
})()
)js";

}  // namespace

// The returned text holds the password in readable form, so it needs the same care as the password
// itself and does not belong in a log. The submit delay counts from the moment the password is
// set, not from the start of the script.
std::string gopro_autofill_script(std::string_view site, std::string_view email, std::string_view password,
                                  std::chrono::milliseconds password_delay, std::chrono::milliseconds submit_delay) {
  // The texts pass through js::literal because a raw quote or backslash in a password, as in a"b,
  // would end or change the script string. The constant names are the ones the later pieces use,
  // so a rename has to be made in both places.
  std::string script = "(() => {\n  const site = " + js::literal(site) + ";\n  const email = " + js::literal(email) +
                       ";\n  const password = " + js::literal(password) +
                       ";\n  const passwordDelay = " + js::number(static_cast<long long>(password_delay.count())) +
                       ";\n  const submitDelay = " + js::number(static_cast<long long>(submit_delay.count())) + ";";
  // The helpers come before the body, which calls onGoPro() in its first statement: a const arrow
  // function cannot be used before its declaration has run.
  script += kShared;
  script += kBody;
  return script;
}

// Errors are compared by their whole text. If "Cookies are off" showed before the fill, seeing it
// alone gives 'WAITING', while "Wrong password" beside it gives 'REFUSED'. 'WAITING' is therefore
// no sign of success, only of no new error so far.
std::string gopro_refusal_script(std::string_view site) {
  // The shared helpers need only the site, so the e-mail and password stay out of this script.
  std::string script = "(() => {\n  const site = " + js::literal(site) + ";";
  script += kShared;
  // A page the fill did not see (the submit loaded a new one) has shown
  // nothing before.
  script += R"js(
  if (!onGoPro()) return 'ELSEWHERE';
  const before = window.brindloErrorsBefore || [];
  return errorTexts().some((text) => !before.includes(text)) ? 'REFUSED' : 'WAITING';
})()
)js";
  return script;
}

}  // namespace brindlo
