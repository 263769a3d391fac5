#pragma once

#include <string>

#include "core/message.h"

namespace brindlo {

// Where the download run and the GoPro client put the status texts the page
// polls. The program's status board is one.
class StatusSink {
 public:
  virtual ~StatusSink() = default;
  // A text of the catalogue (or a plain one), which the page translates.
  virtual void set(const std::string& key, const Message& message) = 0;
  // A value that is no sentence, such as an archive's name.
  virtual void set(const std::string& key, std::string value) = 0;
  // Every key present goes back to "..."; none is removed.
  virtual void reset() = 0;

 protected:
  StatusSink() = default;
  StatusSink(const StatusSink&) = default;
  StatusSink& operator=(const StatusSink&) = default;
};

}  // namespace brindlo
