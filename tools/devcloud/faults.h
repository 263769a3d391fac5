#pragma once

#include "tools/devcloud/endpoint.h"

#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace devcloud {

enum class CutMode {
  reset,                 // TCP reset after the bytes
  close_without_length,  // no Content-Length; a clean close after the bytes
  close_short,           // full Content-Length; a clean close after the bytes
};

// One injected fault: which requests it hits and what it does to them.
// A rule with a status answers with it; otherwise its body effects combine
// with those of other rules that hit the same request.
struct Fault {
  Endpoint endpoint = Endpoint::media_zip;
  std::optional<std::size_t> page;  // media_search: only this listing page
  std::size_t skip = 0;             // matching requests let through first
  int hits = -1;                    // matching requests it hits; negative: all

  int status = 0;                       // non-zero: answer with this
  std::optional<std::uint64_t> cut_at;  // body bytes sent before the cut
  CutMode cut_mode = CutMode::reset;
  std::optional<std::uint64_t> stall_at;   // body bytes sent before the stall
  std::chrono::milliseconds stall_for{0};  // bounded by ServerOptions::max_stall
  std::uint64_t bytes_per_second = 0;      // 0: full speed
  bool drop_end_records = false;           // zip lacks its end of central directory
  bool empty_zip = false;                  // zip holds no entries at all
  // What the cloud answers, not how it sends it:
  std::size_t omit = 0;       // zip leaves out the omit-th item asked for (from 1)
  std::string entry_prefix;   // zip entries sit in this folder ("100GOPRO/")
  bool suffix_names = false;  // zip entries named as a second file of one name ("GX010001(1).MP4")
  long long page_shift = 0;   // search pages start this many items earlier (after uploads) or later (-)

  static Fault status_on(Endpoint e, int code);
  static Fault status_on_page(std::size_t page, int code);
  static Fault cut(Endpoint e, std::uint64_t after_bytes, CutMode mode);
  static Fault stall(Endpoint e, std::uint64_t after_bytes, std::chrono::milliseconds duration);
  static Fault slow(Endpoint e, std::uint64_t bytes_per_second);
  static Fault truncated_zip();
  static Fault empty_archive();
  static Fault leave_out(std::size_t nth);
  static Fault in_folder(std::string prefix);
  static Fault suffixed_names();
  static Fault shifted_pages(long long items);

  Fault& times(int n) {
    hits = n;
    return *this;
  }
  Fault& after(std::size_t n) {
    skip = n;
    return *this;
  }
};

// The body effects one response gets.
struct StreamPlan {
  std::optional<std::uint64_t> cut_at;
  CutMode cut_mode = CutMode::reset;
  std::optional<std::uint64_t> stall_at;
  std::chrono::milliseconds stall_for{0};
  std::uint64_t bytes_per_second = 0;
  bool drop_end_records = false;
  bool empty_zip = false;

  bool plain() const { return !cut_at && !stall_at && bytes_per_second == 0 && !drop_end_records && !empty_zip; }
};

// What the answer holds, apart from how it is sent.
struct ContentPlan {
  std::size_t omit = 0;
  std::string entry_prefix;
  bool suffix_names = false;
  long long page_shift = 0;
};

struct FaultOutcome {
  int status = 0;
  StreamPlan plan;
  ContentPlan content;
};

// The rules in force; thread-safe.
class FaultBook {
 public:
  int add(Fault f);
  void remove(int id);
  void clear();
  // How many requests rule id has hit so far.
  std::size_t hits(int id) const;
  // Decides a request's faults and uses up what it takes from counted rules.
  FaultOutcome take(Endpoint e, std::optional<std::size_t> page);

 private:
  struct Rule {
    int id;
    Fault fault;
    std::size_t seen = 0;
    std::size_t hit = 0;
  };
  bool matches(Rule& r, Endpoint e, std::optional<std::size_t> page) const;

  mutable std::mutex mutex_;
  std::vector<Rule> rules_;
  int next_id_ = 1;
};

// "endpoint=zip,status=503,times=2", "reset=1M", "close=4096", "short=4096",
// "stall=1500,at=64K", "rate=2M", "truncate", "empty", "page=3,status=500",
// "skip=1", "omit=3", "prefix=100GOPRO/", "suffix", "shift=7" or "shift=-7"
// (search pages after the first: "shift=7,skip=2").
// Byte counts take K, M or G (binary); stall is in milliseconds.
std::optional<Fault> parse_fault(std::string_view text, std::string& error);
// "64K" -> 65536.
std::optional<std::uint64_t> parse_bytes(std::string_view text);

}  // namespace devcloud
