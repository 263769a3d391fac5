#pragma once

#include <chrono>
#include <string>
#include <string_view>

namespace brindlo {

// The script that fills in and submits GoPro's login form, run apart from the
// page's own scripts (Window::eval_apart). It answers "WRONG_ORIGIN" on any
// page but `site`'s origin, else "NOT_READY", "ALREADY_FILLED" (an e-mail
// other than ours is shown) or "FILLED"; the site, e-mail and password stand
// in it as script string literals. What it does goes to the window's channel.
std::string gopro_autofill_script(std::string_view site, std::string_view email, std::string_view password,
                                  std::chrono::milliseconds password_delay, std::chrono::milliseconds submit_delay);

// After a submit: "REFUSED" when the page shows an error it did not show
// before the fill, "WAITING" otherwise, "ELSEWHERE" off `site`'s origin.
std::string gopro_refusal_script(std::string_view site);

}  // namespace brindlo
