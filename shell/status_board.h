#pragma once

#include <mutex>
#include <string>

#include "shell/json.h"

namespace brindlo {

// The status texts the download run writes and the page polls. One lock; a
// reader always gets a whole copy.
class StatusBoard {
 public:
  StatusBoard();

  void set(const std::string& key, std::string value);
  Json snapshot() const;
  // Every key present goes back to "..."; none is removed.
  void reset();

 private:
  mutable std::mutex mutex_;
  Json entries_;
};

}  // namespace brindlo
