/*
 * Writes a command's progress and results to two streams, in a style fixed at construction.
 * Methods that print take the mutex first and then choose by style; emit, clear_bar and draw_bar
 * take no lock and count on the caller holding it. The bar stays on the current line without a
 * newline, so plain messages during a run blank it first and the next progress call draws it
 * again. Progress is thinned by time for the bar and JSON, and by tenths of the total for plain
 * lines.
 */
#include "cli/reporter.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "platform/console.h"

namespace brindlo::cli {
namespace {

// Shortest time between two bar draws or JSON progress events, so at most about ten a second.
constexpr auto kRedraw = std::chrono::milliseconds(100);

std::string fixed(double value, int decimals) {
  char text[64];
  std::snprintf(text, sizeof text, "%.*f", decimals, value);
  return text;
}

std::string clock_text(double seconds) {
  // Must come before llround, which has no defined result for infinity or NaN.
  if (!std::isfinite(seconds) || seconds < 0) return "--:--";
  // Rounds before splitting, so 59.6 seconds give "1:00" and not "0:60"; 3600 gives "1:00:00".
  const auto whole = std::llround(seconds);
  char text[32];
  if (whole >= 3600) {
    std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", whole / 3600, whole / 60 % 60, whole % 60);
  } else {
    std::snprintf(text, sizeof text, "%lld:%02lld", whole / 60, whole % 60);
  }
  return text;
}

// "42% 123.4 of 456.7 MB, 5.2 MB/s, 1:23 left"; no rate (0) until one is
// known, rather than a rate of nothing.
std::string progress_text(double bytes, double total, double rate) {
  std::string text;
  // The total is only expected, so the bytes may pass it; the share then stays at 100%.
  if (total > 0) text += fixed(std::min(100.0, 100.0 * bytes / total), 0) + "% ";
  text += fixed(bytes / kMiB, 1) + (total > 0 ? " of " + fixed(total / kMiB, 1) : std::string()) + " MB";
  if (rate > 0) text += ", " + fixed(rate / kMiB, 1) + " MB/s";
  // With 100 of 400 MB done at 5 MB/s, 300 / 5 = 60 seconds show as "1:00 left". Past the total,
  // the time left stays at zero.
  if (total > 0 && rate > 0) text += ", " + clock_text(std::max(0.0, total - bytes) / rate) + " left";
  return text;
}

bool environment_allows_bar() {
  const char* no_color = std::getenv("NO_COLOR");
  const char* term = std::getenv("TERM");
  // A NO_COLOR that is set but empty counts as not set.
  if (no_color != nullptr && *no_color != '\0') return false;
  return term == nullptr || std::strcmp(term, "dumb") != 0;
}

}  // namespace

Reporter::Style Reporter::style_for(Output output) {
  if (output == Output::json) return Style::json;
  if (output == Output::quiet) return Style::quiet;
  return platform::stdout_is_terminal() && environment_allows_bar() ? Style::bar : Style::lines;
}

// A width of 20 or less, zero included, becomes 80, which keeps the bar arithmetic positive. The
// streams are not closed here.
Reporter::Reporter(Style style, std::FILE* out, std::FILE* err, int columns)
    : style_(style), out_(out), err_(err), columns_(columns > 20 ? columns : 80) {}

void Reporter::emit(const Json& object) {
  // Line breaks inside texts come out escaped, so an object stays on one line. Bytes that are not
  // UTF-8 are replaced instead of making dump throw.
  const std::string text = object.dump(-1, ' ', false, Json::error_handler_t::replace);
  std::fprintf(out_, "%s\n", text.c_str());
  std::fflush(out_);
}

void Reporter::clear_bar() {
  if (!bar_shown_) return;
  // Blanks one column less than the width, so the cursor does not wrap onto the next line.
  std::fprintf(out_, "\r%*s\r", columns_ - 1, "");
  bar_shown_ = false;
}

void Reporter::draw_bar(double bytes, double total, double rate) {
  const std::string tail = " " + progress_text(bytes, total, rate);
  // The 3 stands for the carriage return and the two brackets: with 80 columns and a tail of 40,
  // the bar gets 37 places.
  const int width = std::max(10, columns_ - 3 - static_cast<int>(tail.size()));
  // An unknown total draws an empty bar.
  const double share = total > 0 ? std::clamp(bytes / total, 0.0, 1.0) : 0.0;
  const int filled = static_cast<int>(share * width);
  std::string bar = "\r[" + std::string(static_cast<size_t>(filled), '#') +
                    std::string(static_cast<size_t>(width - filled), '-') + "]" + tail;
  // Needed when the minimum of 10 places makes the line too long. The size counts the carriage
  // return, so at most columns_ - 1 characters show, just what clear_bar blanks.
  if (static_cast<int>(bar.size()) > columns_) bar.resize(static_cast<size_t>(columns_));
  std::fprintf(out_, "%s", bar.c_str());
  std::fflush(out_);
  bar_shown_ = true;
}

void Reporter::start(const Json& request) {
  std::lock_guard lock(mutex_);
  if (style_ == Style::json) {
    Json event = request;
    event["event"] = "start";
    emit(event);
  } else if (style_ != Style::quiet) {
    std::fprintf(out_, "Backing up into %s\n", request.value("folder", "").c_str());
    std::fflush(out_);
  }
}

void Reporter::listing(long long items, long long archives, long long bytes) {
  std::lock_guard lock(mutex_);
  if (style_ == Style::json) emit({{"event", "listing"}, {"items", items}, {"archives", archives}, {"bytes", bytes}});
}

void Reporter::progress(double bytes, double total, double rate, bool last) {
  std::lock_guard lock(mutex_);
  switch (style_) {
    case Style::json: {
      const auto now = std::chrono::steady_clock::now();
      // A skipped update is not kept; the next one carries newer totals anyway.
      if (now - last_draw_ < kRedraw && !last) return;
      last_draw_ = now;
      emit({{"event", "progress"},
            {"bytes", static_cast<long long>(bytes)},
            {"total", static_cast<long long>(total)},
            {"rate", static_cast<long long>(rate)}});
      break;
    }
    case Style::bar: {
      const auto now = std::chrono::steady_clock::now();
      if (now - last_draw_ < kRedraw && !last) return;
      last_draw_ = now;
      draw_bar(bytes, total, rate);
      break;
    }
    case Style::lines: {
      // A line at each tenth of the run: enough for a log, not a flood.
      const int tenth = total > 0 ? static_cast<int>(std::min(1.0, bytes / total) * 10) : -1;
      // 50 of 200 bytes is tenth 2, printed only if no line for tenth 2 or later came before. An
      // unknown total gives -1, which never passes the starting -1, so only `last` prints then.
      if (tenth <= last_tenth_ && !last) return;
      last_tenth_ = tenth;
      std::fprintf(out_, "Progress: %s\n", progress_text(bytes, total, rate).c_str());
      std::fflush(out_);
      break;
    }
    case Style::quiet:
      break;
  }
}

void Reporter::archive(long long number, const std::string& name, long long bytes, long long items) {
  std::lock_guard lock(mutex_);
  if (style_ == Style::json) {
    emit({{"event", "archive"}, {"number", number}, {"name", name}, {"bytes", bytes}, {"items", items}});
  } else if (style_ != Style::quiet) {
    clear_bar();
    std::fprintf(out_, "Archive %lld: %s (%s MB, %lld items)\n", number, name.c_str(),
                 fixed(static_cast<double>(bytes) / kMiB, 1).c_str(), items);
    std::fflush(out_);
  }
}

void Reporter::status(const std::string& text) {
  std::lock_guard lock(mutex_);
  if (style_ != Style::lines && style_ != Style::bar) return;
  clear_bar();
  std::fprintf(out_, "%s\n", text.c_str());
  std::fflush(out_);
}

void Reporter::missing(const std::string& name, const std::string& captured, const std::string& reason) {
  std::lock_guard lock(mutex_);
  clear_bar();
  if (style_ == Style::json) emit({{"event", "missing"}, {"name", name}, {"captured", captured}, {"reason", reason}});
  // Goes to stderr in every style, so with JSON the item is reported on both streams.
  std::fprintf(err_, "%s\t%s\t%s\n", name.c_str(), captured.c_str(), reason.c_str());
  std::fflush(err_);
}

void Reporter::error(const std::string& text) {
  std::lock_guard lock(mutex_);
  clear_bar();
  // Pushes out the blanked bar and earlier output before the error appears on the other stream.
  std::fflush(out_);
  std::fprintf(err_, "brindlo: %s\n", text.c_str());
  std::fflush(err_);
}

void Reporter::event(const Json& object) {
  std::lock_guard lock(mutex_);
  if (style_ == Style::json) emit(object);
}

void Reporter::line(const std::string& text) {
  std::lock_guard lock(mutex_);
  // Quiet still prints these lines; only JSON must keep plain text off stdout.
  if (style_ == Style::json) return;
  clear_bar();
  std::fprintf(out_, "%s\n", text.c_str());
  std::fflush(out_);
}

void Reporter::failure(int exit_code, const std::string& text) {
  // Takes no lock itself: error and summary each lock the mutex, which is not recursive. Plain
  // styles skip the summary, which would print the text twice.
  error(text);
  if (style_ == Style::json) summary(exit_code, text);
}

void Reporter::summary(int exit_code, const std::string& text, const Json& details) {
  std::lock_guard lock(mutex_);
  clear_bar();
  if (style_ == Style::json) {
    Json event = details;
    // Set after copying the details, so these three keys win over the same names there.
    event["event"] = "summary";
    event["exit"] = exit_code;
    event["message"] = text;
    emit(event);
  } else if (!text.empty()) {
    // Plain text goes to stdout only on exit code 0; the JSON summary goes there for any code.
    std::fprintf(exit_code == 0 ? out_ : err_, "%s\n", text.c_str());
  }
  std::fflush(out_);
  std::fflush(err_);
}

}  // namespace brindlo::cli
