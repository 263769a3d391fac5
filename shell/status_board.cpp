/*
 * Holds the status texts by key, and beside them the message records for the page, under one
 * mutex. Both set overloads keep the two in step: a plain text, or a Message whose for_page is
 * null, erases the key's old record, so the page cannot pair a new text with a stale message.
 */
#include "shell/status_board.h"

namespace brindlo {

namespace {
constexpr const char* kIdle = "...";
}

StatusBoard::StatusBoard()
    : entries_(Json::object({{"FOUND_STATUS", kIdle}, {"ZIP_NAME_STATUS", kIdle}, {"ATTEMPT_STATUS", kIdle}})) {}

void StatusBoard::set(const std::string& key, const Message& message) {
  Json for_page = message.for_page();
  std::lock_guard lock(mutex_);
  entries_[key] = message.text;
  if (for_page.is_null()) {
    messages_.erase(key);
  } else {
    messages_[key] = std::move(for_page);
  }
}

void StatusBoard::set(const std::string& key, std::string value) {
  std::lock_guard lock(mutex_);
  entries_[key] = std::move(value);
  messages_.erase(key);
}

Json StatusBoard::snapshot() const {
  std::lock_guard lock(mutex_);
  return entries_;
}

Json StatusBoard::snapshot_with_messages() const {
  std::lock_guard lock(mutex_);
  return Json::object({{"status", entries_}, {"messages", messages_}});
}

void StatusBoard::reset() {
  std::lock_guard lock(mutex_);
  // value refers to the stored element, so assigning it changes entries_ in place.
  for (auto& [key, value] : entries_.items()) value = kIdle;
  messages_ = Json::object();
}

}  // namespace brindlo
