#pragma once

#include <chrono>
#include <functional>

#include "account/account.h"
#include "gopro/gopro_sign_in.h"
#include "net/http.h"
#include "update/updater.h"

namespace brindlo {

// Waits and time limits the program keeps. Tests pass shorter ones.
struct Timing {
  std::chrono::milliseconds gopro_metadata_timeout{15000};
  std::chrono::milliseconds archive_stall_limit{600000};  // no data for this long ends a transfer
  std::chrono::milliseconds gopro_retry_wait{5000};
  // A busy cloud (429) is asked again after its Retry-After, at most this
  // long at a time, and such waits for one archive cost no attempt until
  // they add up to the second figure.
  std::chrono::milliseconds gopro_busy_wait_limit{60000};
  std::chrono::milliseconds gopro_busy_total{1800000};
  std::chrono::milliseconds clipboard_limit{5000};
  // Closing: how long the page has to save before the window closes anyway,
  // and how long a cancelled run has to clean up before the process ends.
  std::chrono::milliseconds close_save_limit{2000};
  std::chrono::milliseconds quit_run_limit{2000};
  // A file half-written this long ago is no writer's: a killed process left it.
  std::chrono::seconds leftover_age{600};
  // What "today" is for the date filters.
  std::function<std::chrono::system_clock::time_point()> clock = std::chrono::system_clock::now;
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
