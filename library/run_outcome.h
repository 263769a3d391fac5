#pragma once

#include <string>
#include <vector>

#include "library/media_item.h"

namespace brindlo {

// How a download run ended, for whatever started it.
enum class RunEnd {
  all_in_folder,  // every item the run selected is in an archive of the folder (also: nothing was new)
  items_missing,  // the run went to its end, but the cloud left `not_fetched` out of every archive
  stopped,        // cancelled, a transfer failed, the sign-in expired, the disk filled, or an error
};

struct RunOutcome {
  RunEnd end = RunEnd::stopped;
  long long requested = 0;  // items the run set out to fetch
  long long archives = 0;   // archives it wrote
  // The items it set out to fetch that no archive of the folder holds, in
  // list order (empty exactly when end is all_in_folder).
  std::vector<MediaItem> not_fetched;
  std::string status;  // the run's last status text, as the page shows it
};

}  // namespace brindlo
