#pragma once

#include <optional>
#include <stdexcept>
#include <string>

#include "core/cancel_signal.h"
#include "core/status_sink.h"

namespace brindlo {

class GoProPlus;

// The listing failed before it had listed anything; no cache was written.
struct ListingFailed : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Lists the whole library through the search endpoint, page by page.
class LibraryListing {
 public:
  LibraryListing(StatusSink& status, const CancelSignal& cancel) : status_(status), cancel_(cancel) {}

  // The whole library as the service returns it, as cache file text; nothing
  // when cancelled. Throws ListingFailed and SignInExpired as their names say.
  std::optional<std::string> list(const GoProPlus& client) const;

 private:
  StatusSink& status_;
  const CancelSignal& cancel_;
};

}  // namespace brindlo
