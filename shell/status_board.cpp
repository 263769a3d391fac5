#include "shell/status_board.h"

namespace brindlo {

namespace {
constexpr const char* kIdle = "...";
}

StatusBoard::StatusBoard()
    : entries_(Json::object({{"FOUND_STATUS", kIdle}, {"ZIP_NAME_STATUS", kIdle}, {"ATTEMPT_STATUS", kIdle}})) {}

void StatusBoard::set(const std::string& key, std::string value) {
  std::lock_guard lock(mutex_);
  entries_[key] = std::move(value);
}

Json StatusBoard::snapshot() const {
  std::lock_guard lock(mutex_);
  return entries_;
}

void StatusBoard::reset() {
  std::lock_guard lock(mutex_);
  for (auto& [key, value] : entries_.items()) value = kIdle;
}

}  // namespace brindlo
