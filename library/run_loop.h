#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/cancel_signal.h"
#include "core/messages.h"
#include "core/status_sink.h"
#include "gopro/gopro_plus.h"
#include "library/folder_holdings.h"
#include "library/media_item.h"
#include "library/run_outcome.h"
#include "library/run_page.h"
#include "library/run_request.h"
#include "library/unpack.h"

namespace brindlo {

// Items the cloud leaves out of an archive are asked for again in a later
// archive of the same run, this many times at most.
inline constexpr int kMaxAsksAgain = 2;

// The archives of one run: the selection cut into batches of per_page, each
// downloaded as one numbered archive, up to `archives_at_once` at a time, and
// checked against what was asked for. Items an archive lacks go into later
// archives of the run. Archives take their numbers as they complete, so the
// numbers of a run have no gaps whichever stream ends first.
class RunLoop {
 public:
  // `links` is what each stream's client is built from; its cancel is the
  // run's and its page hears one archive's progress (several at once are
  // summed here).
  RunLoop(const RunRequest& request, FolderHoldings& holdings, std::string cookie, const GoProLinks& links,
          RunPage& page, StatusSink& status, const CancelSignal& cancel);

  // Downloads the selection (not empty; per_page at least 1) after the
  // highest archive number of the base. Throws BaseNameRefused, and
  // std::invalid_argument when the numbers are used up.
  RunOutcome run(const std::vector<MediaItem>& selection);

 private:
  RunOutcome finish(RunEnd end, const std::vector<MediaItem>& selection, long long archives);
  void attempt(const Message& message);

  const RunRequest& request_;
  FolderHoldings& holdings_;
  const std::string cookie_;
  const GoProLinks& links_;
  RunPage& page_;
  StatusSink& status_;
  const CancelSignal& cancel_;
  std::string last_attempt_;  // the outcome's text
};

// The first and last names a run of `archives` archives after `last` writes:
// "{count}" in them is the highest number the run plans.
std::pair<std::string, std::string> planned_names(const std::string& base, long long last, long long archives);

// The page's words for the unpacking of zip `number` stopped for want of
// room; nothing for any other end.
std::optional<Message> unpack_room_text(UnpackOutcome::Stop stop, long long number, std::uint64_t needed,
                                        std::uint64_t free);

// Where archives stream in before they take their numbers: a folder of the
// download folder that no scan reads.
std::filesystem::path incoming_folder(const std::filesystem::path& folder);

}  // namespace brindlo
