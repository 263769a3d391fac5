#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace brindlo::log {

// The debug log is a build switch: in release builds every call below is a
// no-op and no file is ever created. Messages never carry a password, a token
// or a cookie string.
inline constexpr bool enabled = BRINDLO_DEBUG_LOG;

// Opens DATA_PATH/brindlo.log for appending and writes the start-up line.
void start(const std::filesystem::path& file);

// A message as a line of the log: control characters escaped (a body can
// hold no line of its own) and the text cut at a sensible length.
std::string loggable(std::string_view message);

void info(std::string_view message);
void warning(std::string_view message);
void error(std::string_view message);

}  // namespace brindlo::log
