#pragma once

#include <chrono>

namespace brindlo {

// Waits and time limits of the GoPro client. Tests pass shorter ones.
struct GoProTiming {
  std::chrono::milliseconds gopro_metadata_timeout{15000};
  std::chrono::milliseconds archive_stall_limit{600000};  // no data for this long ends a transfer
  std::chrono::milliseconds gopro_retry_wait{5000};
  // A busy cloud (429) is asked again after its Retry-After, at most this
  // long at a time, and such waits for one archive cost no attempt until
  // they add up to the second figure.
  std::chrono::milliseconds gopro_busy_wait_limit{60000};
  std::chrono::milliseconds gopro_busy_total{1800000};
  std::chrono::milliseconds clipboard_limit{5000};
};

// Waits of the sign-in worker and the restore. Tests pass shorter ones.
struct SignInTiming {
  std::chrono::milliseconds first_wait{3000};  // after opening the window
  std::chrono::milliseconds poll_interval{500};
  std::chrono::milliseconds overall_limit{300000};       // counted from the end of the first wait
  std::chrono::milliseconds autofill_gap{1500};          // least time between two auto-fill attempts
  std::chrono::milliseconds password_delay{300};         // password entered after the e-mail
  std::chrono::milliseconds submit_delay{500};           // submit clicked after the password
  std::chrono::milliseconds reauth_notice{1000};         // "Session Expired" shown this long
  std::chrono::milliseconds window_answer_limit{10000};  // a script or cookie read that does not answer
};

}  // namespace brindlo
