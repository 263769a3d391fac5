#pragma once

#include <string>
#include <string_view>

#include "core/json.h"

namespace brindlo::cli {

// The message key a status holds in a status board snapshot
// ({"status": ..., "messages": ...}); empty when it holds none, as every
// status does right after a run's start, before the run has said anything.
inline std::string status_key(const Json& updates, std::string_view which) {
  const auto messages = updates.find("messages");
  if (messages == updates.end() || !messages->is_object()) return {};
  const auto message = messages->find(which);
  if (message == messages->end() || !message->is_object()) return {};
  const auto key = message->find("key");
  return key != message->end() && key->is_string() ? key->get<std::string>() : std::string();
}

// A status's text; "..." (idle) when there is none.
inline std::string status_text(const Json& updates, std::string_view which) {
  const auto status = updates.find("status");
  if (status == updates.end() || !status->is_object()) return "...";
  const auto text = status->find(which);
  return text != status->end() && text->is_string() ? text->get<std::string>() : "...";
}

}  // namespace brindlo::cli
