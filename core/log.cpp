/*
 * Builds one timestamped line per message and appends it to a shared log file, with one mutex
 * around the file pointer and the writes. The three level functions all go through write, which
 * first escapes and shortens the text with loggable. Until start has opened the file, messages are
 * dropped, so start has to come first.
 */
#include "core/log.h"

#include <chrono>
#include <cstdio>
#include <ctime>
#include <mutex>
#include <string>

#include "platform/files.h"
#include "platform/local_time.h"

namespace brindlo::log {
namespace {

std::mutex log_mutex;
std::FILE* log_file = nullptr;

// Messages carry servers' answers; a long one says nothing more past this.
constexpr std::size_t kMessageLimit = 2000;

std::string timestamp() {
  using namespace std::chrono;
  const auto now = system_clock::now();
  const std::time_t seconds = system_clock::to_time_t(now);
  const auto millis = duration_cast<milliseconds>(now.time_since_epoch()).count() % 1000;
  const std::tm local = platform::local_time(seconds);
  char text[40];
  const size_t n = std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
  // strftime returned the length without its terminator, here 19, so the milliseconds are written
  // over the terminator, as ",007" for 7 ms.
  std::snprintf(text + n, sizeof text - n, ",%03d", static_cast<int>(millis));
  return text;
}

void write(std::string_view level, std::string_view message) {
  if constexpr (!enabled) {
    return;
  } else {
    const std::string line = timestamp() + " - " + std::string(level) + " - " + loggable(message) + "\n";
    std::lock_guard lock(log_mutex);
    if (log_file == nullptr) return;
    std::fputs(line.c_str(), log_file);
    std::fflush(log_file);
  }
}

}  // namespace

std::string loggable(std::string_view message) {
  std::string_view kept = message.substr(0, kMessageLimit);
  // Never end inside a UTF-8 sequence.
  while (kept.size() < message.size() && !kept.empty() &&
         (static_cast<unsigned char>(message[kept.size()]) & 0xC0) == 0x80) {
    // With a three-byte character at bytes 1998 to 2000, the cut at 2000 backs up to 1999 and then
    // 1998, where the first dropped byte is a lead byte.
    kept.remove_suffix(1);
  }
  std::string text;
  text.reserve(kept.size() + 32);
  for (const char c : kept) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '\\') {
      text += "\\\\";
    } else if (c == '\n') {
      text += "\\n";
    } else if (c == '\r') {
      text += "\\r";
    } else if (c == '\t') {
      text += "\\t";
    } else if (byte < 0x20 || byte == 0x7f) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\x%02x", byte);
      text += escaped;
    } else {
      text += c;
    }
  }
  if (kept.size() < message.size()) text += " [" + std::to_string(message.size() - kept.size()) + " more bytes]";
  return text;
}

void start(const std::filesystem::path& file) {
  if constexpr (enabled) {
    {
      std::lock_guard lock(log_mutex);
      if (log_file == nullptr) log_file = platform::open_for_append(file);
    }
    // The block above has released log_mutex by now, because write locks it again and std::mutex
    // is not recursive.
    info("Application starting up (DEBUG MODE).");
  } else {
    (void)file;
  }
}

void info(std::string_view message) { write("INFO", message); }
void warning(std::string_view message) { write("WARNING", message); }
void error(std::string_view message) { write("ERROR", message); }

}  // namespace brindlo::log
