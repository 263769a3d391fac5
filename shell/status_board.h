#pragma once

#include <mutex>
#include <string>

#include "core/json.h"
#include "core/status_sink.h"

namespace brindlo {

// The status texts the download run writes and the page polls. One lock; a
// reader always gets a whole copy.
class StatusBoard final : public StatusSink {
 public:
  StatusBoard();

  void set(const std::string& key, const Message& message) override;
  void set(const std::string& key, std::string value) override;
  // The texts by key.
  Json snapshot() const;
  // {"status": the texts, "messages": each text's {key, params} by its key}.
  Json snapshot_with_messages() const;
  // Every key present goes back to "..."; none is removed.
  void reset() override;

 private:
  mutable std::mutex mutex_;
  Json entries_;
  Json messages_ = Json::object();
};

}  // namespace brindlo
