#pragma once

#include <chrono>
#include <functional>

#include "account/account_timing.h"
#include "gopro/gopro_timing.h"
#include "library/run_timing.h"
#include "net/http.h"
#include "update/update_timing.h"

namespace brindlo {

// Waits and time limits the program keeps: a run's (the GoPro client's among
// them) and closing's. Tests pass shorter ones.
struct Timing : RunTiming {
  // Closing: how long the page has to save before the window closes anyway,
  // and how long a cancelled run has to clean up before the process ends.
  std::chrono::milliseconds close_save_limit{2000};
  std::chrono::milliseconds quit_run_limit{2000};
};

struct Tuning {
  Timing timing;
  SignInTiming sign_in;
  AccountTiming account;
  UpdateTiming update;
  net::TrustOptions trust;  // tests trust certificates of their own
  // Runs inside start_download between its check for a running run and its
  // claim; tests hold a start there.
  std::function<void()> between_check_and_claim;
};

}  // namespace brindlo
