#pragma once

#include <chrono>
#include <string>
#include <string_view>

namespace brindlo {

// The script that fills in and submits GoPro's login form. It answers
// "NOT_READY", "ALREADY_FILLED" or "FILLED"; the e-mail and password stand in
// it as script string literals.
std::string gopro_autofill_script(std::string_view email, std::string_view password,
                                  std::chrono::milliseconds password_delay, std::chrono::milliseconds submit_delay);

}  // namespace brindlo
