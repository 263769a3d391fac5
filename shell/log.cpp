/*
 * Appends timestamped lines to one log file, in builds where enabled is true. start opens the
 * file; info, warning and error go through write, which drops a line while no file is open. One
 * mutex guards the handle.
 */
#include "shell/log.h"

#include <chrono>
#include <cstdio>
#include <ctime>
#include <mutex>
#include <string>

#include "platform/local_time.h"

namespace brindlo::log {
namespace {

std::mutex log_mutex;
std::FILE* log_file = nullptr;

std::string timestamp() {
  using namespace std::chrono;
  const auto now = system_clock::now();
  const std::time_t seconds = system_clock::to_time_t(now);
  // The remainder is the part within the second: 1700000000123 gives 123, written as ",123".
  const auto millis = duration_cast<milliseconds>(now.time_since_epoch()).count() % 1000;
  const std::tm local = platform::local_time(seconds);
  char text[40];
  const size_t n = std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
  std::snprintf(text + n, sizeof text - n, ",%03d", static_cast<int>(millis));
  return text;
}

void write(std::string_view level, std::string_view message) {
  if constexpr (!enabled) {
    return;
  } else {
    const std::string line = timestamp() + " - " + std::string(level) + " - " + std::string(message) + "\n";
    std::lock_guard lock(log_mutex);
    if (log_file == nullptr) return;
    std::fputs(line.c_str(), log_file);
    std::fflush(log_file);
  }
}

}  // namespace

void start(const std::filesystem::path& file) {
  if constexpr (enabled) {
    {
      // The inner scope releases the lock before info, because write takes the same non-recursive
      // mutex and would deadlock.
      std::lock_guard lock(log_mutex);
      // A second start keeps the open file; after a failed fopen the handle stays null, so a later
      // start tries again.
      if (log_file == nullptr) log_file = std::fopen(file.c_str(), "a");
    }
    info("Application starting up (DEBUG MODE).");
  } else {
    (void)file;
  }
}

void info(std::string_view message) { write("INFO", message); }
void warning(std::string_view message) { write("WARNING", message); }
void error(std::string_view message) { write("ERROR", message); }

}  // namespace brindlo::log
