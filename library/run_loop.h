#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/cancel_signal.h"
#include "core/status_sink.h"
#include "library/folder_holdings.h"
#include "library/media_item.h"
#include "library/run_outcome.h"
#include "library/run_page.h"
#include "library/run_request.h"

namespace brindlo {

class GoProPlus;

// Items the cloud leaves out of an archive are asked for again in a later
// archive of the same run, this many times at most.
inline constexpr int kMaxAsksAgain = 2;

// The archives of one run: the selection cut into batches of per_page, each
// downloaded as one numbered archive and checked against what was asked for.
// Items an archive lacks go into later archives of the run.
class RunLoop {
 public:
  RunLoop(const RunRequest& request, FolderHoldings& holdings, const GoProPlus& client, RunPage& page,
          StatusSink& status, const CancelSignal& cancel);

  // Downloads the selection (not empty; per_page at least 1) after the
  // highest archive number of the base. Throws BaseNameRefused, and
  // std::invalid_argument when the numbers are used up.
  RunOutcome run(const std::vector<MediaItem>& selection);

  // How one archive went.
  enum class Fetched { whole, transfer_failed, stopped };
  struct ArchiveResult {
    Fetched how = Fetched::stopped;
    std::vector<std::string> held;  // the requested ids the archive was checked to hold
  };
  // Downloads one archive of the batch as `name`, checks its entries against
  // the batch and records what it holds. On a stop the status says why;
  // `index` is the archive's place in this run, for the texts.
  ArchiveResult fetch_archive(long long index, const std::string& name, const std::vector<MediaItem>& batch);

 private:
  RunOutcome finish(RunEnd end, const std::vector<MediaItem>& selection, long long archives);
  void attempt(const Message& message);

  const RunRequest& request_;
  FolderHoldings& holdings_;
  const GoProPlus& client_;
  RunPage& page_;
  StatusSink& status_;
  const CancelSignal& cancel_;
  std::string last_attempt_;  // the outcome's text
};

// The first and last names a run of `archives` archives after `last` writes:
// "{count}" in them is the highest number the run plans.
std::pair<std::string, std::string> planned_names(const std::string& base, long long last, long long archives);

}  // namespace brindlo
