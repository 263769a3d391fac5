#pragma once

#include <chrono>
#include <cstdio>
#include <mutex>
#include <string>

#include "cli/options.h"
#include "core/json.h"

namespace brindlo::cli {

// Sizes in the output are MB of 1048576 bytes.
inline constexpr double kMiB = 1048576.0;

// Where a command's output goes. On a terminal (unless NO_COLOR or
// TERM=dumb) a bar for the whole run; otherwise plain lines; with --quiet only
// the end; with --json one object a line and nothing else on stdout. Errors
// and the items not fetched always go to stderr. Any thread may call it.
class Reporter {
 public:
  enum class Style { bar, lines, quiet, json };
  static Style style_for(Output output);

  Reporter(Style style, std::FILE* out, std::FILE* err, int columns = 80);

  void start(const Json& request);
  void listing(long long items, long long archives, long long bytes);
  // Bytes of the whole run so far, its expected total (0: unknown), and bytes a second.
  // `last` is shown whatever came just before.
  void progress(double bytes, double total, double rate, bool last = false);
  void archive(long long number, const std::string& name, long long bytes, long long items);
  // A status text of the run that changed.
  void status(const std::string& text);
  void missing(const std::string& name, const std::string& captured, const std::string& reason);
  void error(const std::string& text);
  // Any JSON event a command adds (the check's).
  void event(const Json& object);
  // A line of the end, on stdout (plain styles).
  void line(const std::string& text);
  // An end before any run: the error, and with --json the summary too.
  void failure(int exit_code, const std::string& text);
  void summary(int exit_code, const std::string& text, const Json& details = Json::object());

 private:
  void emit(const Json& object);
  void clear_bar();
  void draw_bar(double bytes, double total, double rate);

  const Style style_;
  std::FILE* const out_;
  std::FILE* const err_;
  const int columns_;
  std::mutex mutex_;
  bool bar_shown_ = false;
  std::chrono::steady_clock::time_point last_draw_{};
  int last_tenth_ = -1;
};

}  // namespace brindlo::cli
