/*
 * Describes faults to inject, decides which of them apply to a request, and reads them from text.
 * The Fault builders and parse_fault fill in a Fault; FaultBook::add stores it as a numbered rule.
 * For each request, take picks the rules that are due and returns either a status alone or the
 * merged body and content plans, counting hits as it goes. The rules and their counters are
 * guarded by the book's mutex, so when several requests run at once, their order of arrival at
 * take decides which ones are hit.
 */
#include "tools/devcloud/faults.h"

#include <algorithm>
#include <charconv>
#include <utility>

namespace devcloud {

// These names are also what parse_fault accepts after "endpoint=", so changing one changes that
// syntax. There is no default case; a value outside the enum ends at "?".
std::string_view endpoint_name(Endpoint e) {
  switch (e) {
    case Endpoint::media_user:
      return "user";
    case Endpoint::media_search:
      return "search";
    case Endpoint::media_zip:
      return "zip";
    case Endpoint::update_feed:
      return "feed";
    case Endpoint::update_file:
      return "installer";
    case Endpoint::account_login:
      return "account-login";
    case Endpoint::account_register:
      return "account-register";
    case Endpoint::account_verify_email:
      return "account-verify-email";
    case Endpoint::account_resend:
      return "account-resend";
    case Endpoint::account_forgot:
      return "account-forgot";
    case Endpoint::account_verify_session:
      return "account-verify-session";
    case Endpoint::account_test:
      return "account-test";
    case Endpoint::login_page:
      return "login";
    case Endpoint::login_submit:
      return "login-post";
    case Endpoint::login_elsewhere:
      return "login-elsewhere";
  }
  return "?";
}

std::optional<Endpoint> endpoint_from_name(std::string_view name) {
  // Relies on the enumerators running from 0 without gaps. A new endpoint is found by name only if
  // kEndpointCount grows with it.
  for (std::size_t i = 0; i < kEndpointCount; ++i) {
    const auto e = static_cast<Endpoint>(i);
    if (endpoint_name(e) == name) return e;
  }
  return std::nullopt;
}

Fault Fault::status_on(Endpoint e, int code) {
  Fault f;
  f.endpoint = e;
  f.status = code;
  return f;
}

// Page numbers are matched for the search endpoint here; the page must equal the one passed to
// take.
Fault Fault::status_on_page(std::size_t page, int code) {
  Fault f = status_on(Endpoint::media_search, code);
  f.page = page;
  return f;
}

Fault Fault::cut(Endpoint e, std::uint64_t after_bytes, CutMode mode) {
  Fault f;
  f.endpoint = e;
  f.cut_at = after_bytes;
  f.cut_mode = mode;
  return f;
}

Fault Fault::stall(Endpoint e, std::uint64_t after_bytes, std::chrono::milliseconds duration) {
  Fault f;
  f.endpoint = e;
  f.stall_at = after_bytes;
  f.stall_for = duration;
  return f;
}

Fault Fault::slow(Endpoint e, std::uint64_t bytes_per_second) {
  Fault f;
  f.endpoint = e;
  f.bytes_per_second = bytes_per_second;
  return f;
}

// Sets no endpoint, so the default of Fault applies. The same holds for the other builders that
// take none.
Fault Fault::truncated_zip() {
  Fault f;
  f.drop_end_records = true;
  return f;
}

Fault Fault::empty_archive() {
  Fault f;
  f.empty_zip = true;
  return f;
}

Fault Fault::leave_out(std::size_t nth) {
  Fault f;
  f.omit = nth;
  return f;
}

Fault Fault::in_folder(std::string prefix) {
  Fault f;
  f.entry_prefix = std::move(prefix);
  return f;
}

Fault Fault::suffixed_names() {
  Fault f;
  f.suffix_names = true;
  return f;
}

Fault Fault::shifted_pages(long long items) {
  Fault f;
  f.endpoint = Endpoint::media_search;
  f.page_shift = items;
  return f;
}

int FaultBook::add(Fault f) {
  std::lock_guard lock(mutex_);
  // The rule gets the current id and the counter moves on after it, so the returned id is the one
  // that remove and hits look for.
  rules_.push_back({next_id_, std::move(f)});
  return next_id_++;
}

void FaultBook::remove(int id) {
  std::lock_guard lock(mutex_);
  std::erase_if(rules_, [id](const Rule& r) { return r.id == id; });
}

// The id counter is not reset, so an id from before the call cannot come to mean a later rule.
void FaultBook::clear() {
  std::lock_guard lock(mutex_);
  rules_.clear();
}

// Returns 0 for a rule that was never hit and also for an id that is unknown or removed, so read
// the count before removing the rule.
std::size_t FaultBook::hits(int id) const {
  std::lock_guard lock(mutex_);
  for (const Rule& r : rules_)
    if (r.id == id) return r.hit;
  return 0;
}

bool FaultBook::matches(Rule& r, Endpoint e, std::optional<std::size_t> page) const {
  const Fault& f = r.fault;
  // A rule with a page does not match a request without one, because an empty optional differs
  // from any value. A rule without a page matches every page of its endpoint.
  if (f.endpoint != e || (f.page && f.page != page)) return false;
  // Negative hits means no limit. With hits at 2, the rule matches while hit is 0 or 1 and is used
  // up after that. The sign is tested first, so the cast never sees a negative number.
  return f.hits < 0 || r.hit < static_cast<std::size_t>(f.hits);
}

FaultOutcome FaultBook::take(Endpoint e, std::optional<std::size_t> page) {
  std::lock_guard lock(mutex_);
  FaultOutcome out;
  // A matching request counts against every rule's skip, hit or not.
  std::vector<Rule*> due;
  for (Rule& r : rules_) {
    if (!matches(r, e, page)) continue;
    // The old value of seen is compared: with skip at 2, the requests that find 0 and 1 pass
    // untouched and the third is due.
    if (r.seen++ < r.fault.skip) continue;
    // The pointers stay valid because the lock is held to the end and rules_ does not change
    // meanwhile.
    due.push_back(&r);
  }
  // A status answers alone, so counted body faults are kept for a request
  // that gets a body.
  for (Rule* r : due) {
    // The status rule added first wins. Other due rules keep their hits for later, although their
    // seen count has already moved on.
    if (r->fault.status != 0) {
      ++r->hit;
      out.status = r->fault.status;
      return out;
    }
  }
  StreamPlan& p = out.plan;
  for (Rule* r : due) {
    const Fault& f = r->fault;
    // Each due rule is charged a hit, even when an earlier rule has already set the field it
    // wanted to change.
    ++r->hit;
    // The earliest rule wins for each kind of fault. The position and the mode are taken together,
    // so two rules cannot mix into one cut; the stall below works the same way.
    if (f.cut_at && !p.cut_at) {
      p.cut_at = f.cut_at;
      p.cut_mode = f.cut_mode;
    }
    if (f.stall_at && !p.stall_at) {
      p.stall_at = f.stall_at;
      p.stall_for = f.stall_for;
    }
    // Zero stands for no limit given, so a later rule can still fill it in.
    if (f.bytes_per_second != 0 && p.bytes_per_second == 0) p.bytes_per_second = f.bytes_per_second;
    p.drop_end_records = p.drop_end_records || f.drop_end_records;
    p.empty_zip = p.empty_zip || f.empty_zip;
    ContentPlan& c = out.content;
    if (f.omit != 0 && c.omit == 0) c.omit = f.omit;
    if (!f.entry_prefix.empty() && c.entry_prefix.empty()) c.entry_prefix = f.entry_prefix;
    c.suffix_names = c.suffix_names || f.suffix_names;
    // Shifts add up instead of the first one winning: 2 and -1 together move the page by 1.
    c.page_shift += f.page_shift;
  }
  return out;
}

// Reads a whole number with an optional K, M or G, in powers of 1024: "64K" is 64 shifted by 10,
// so 65536. Signs, leading blanks, fractions and longer units such as "KB" give nothing.
std::optional<std::uint64_t> parse_bytes(std::string_view text) {
  std::uint64_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc{} || end == text.data()) return std::nullopt;
  std::string_view unit(end, static_cast<std::size_t>(text.data() + text.size() - end));
  int shift = 0;
  if (unit == "K" || unit == "k")
    shift = 10;
  else if (unit == "M" || unit == "m")
    shift = 20;
  else if (unit == "G" || unit == "g")
    shift = 30;
  else if (!unit.empty())
    return std::nullopt;
  // Stops a shift that would lose high bits. For G the largest value accepted is 17179869183; one
  // more would need a 65th bit.
  if (shift != 0 && value > (UINT64_MAX >> shift)) return std::nullopt;
  return value << shift;
}

// Reads comma-separated items such as "endpoint=zip,stall=500,at=1M", which holds the zip response
// for 500 ms after 1048576 bytes. On failure it returns nothing and error says why. When a key is
// repeated, the later value generally replaces the earlier one.
std::optional<Fault> parse_fault(std::string_view text, std::string& error) {
  Fault f;
  bool endpoint_given = false;
  bool does_something = false;
  while (!text.empty()) {
    const std::size_t comma = text.find(',');
    // Without a comma, find gives npos and substr takes all that is left; text then becomes empty,
    // which ends the loop.
    const std::string_view item = text.substr(0, comma);
    text = comma == std::string_view::npos ? std::string_view{} : text.substr(comma + 1);
    const std::size_t eq = item.find('=');
    const std::string_view key = item.substr(0, eq);
    const std::string_view value = eq == std::string_view::npos ? std::string_view{} : item.substr(eq + 1);
    // Parsed for every item, but a failure matters only for keys that reach need_number. The units
    // work for all of those keys, so "times=1K" means 1024 times.
    const auto number = parse_bytes(value);
    auto need_number = [&]() {
      if (!number) error = "'" + std::string(key) + "' needs a number";
      return number.has_value();
    };
    if (key == "endpoint") {
      const auto e = endpoint_from_name(value);
      if (!e) {
        error = "unknown endpoint '" + std::string(value) + "' (user, search, zip, feed, installer)";
        return std::nullopt;
      }
      f.endpoint = *e;
      endpoint_given = true;
    } else if (key == "truncate") {
      // The three flags are tested before any number is required, so they need no value and ignore
      // one that is given.
      f.drop_end_records = true;
      does_something = true;
    } else if (key == "empty") {
      f.empty_zip = true;
      does_something = true;
    } else if (key == "suffix") {
      f.suffix_names = true;
      does_something = true;
    } else if (key == "prefix") {
      if (value.empty()) {
        error = "'prefix' needs a folder";
        return std::nullopt;
      }
      f.entry_prefix = std::string(value);
      does_something = true;
    } else if (key == "shift") {
      long long items = 0;
      // Parsed apart from the other numbers because a shift may be negative: "-2" is accepted.
      // Units are not, since the whole value must be used up.
      const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), items);
      if (ec != std::errc{} || end != value.data() + value.size() || items == 0) {
        error = "'shift' needs a number of items other than 0";
        return std::nullopt;
      }
      f.page_shift = items;
      // Shift and page belong to the search, so that becomes the endpoint unless one was named
      // earlier. An endpoint named later in the text still replaces it.
      if (!endpoint_given) f.endpoint = Endpoint::media_search;
      does_something = true;
    } else if (!need_number()) {
      // need_number has already written its message. For a key that does not exist, that would
      // mislead, so it is replaced; a new numeric key must be added to this list as well.
      if (key != "page" && key != "skip" && key != "times" && key != "status" && key != "reset" && key != "close" &&
          key != "short" && key != "stall" && key != "at" && key != "rate" && key != "omit")
        error = "unknown key '" + std::string(key) + "'";
      return std::nullopt;
    } else if (key == "page") {
      f.page = static_cast<std::size_t>(*number);
      if (!endpoint_given) f.endpoint = Endpoint::media_search;
    } else if (key == "skip") {
      f.skip = static_cast<std::size_t>(*number);
    } else if (key == "times") {
      // Capped to fit an int, so a huge count cannot turn negative and be taken as no limit. With
      // "times=0" the rule never matches.
      f.hits = static_cast<int>(std::min<std::uint64_t>(*number, INT32_MAX));
    } else if (key == "status") {
      if (*number < 100 || *number > 599) {
        error = "status must be 100 to 599";
        return std::nullopt;
      }
      f.status = static_cast<int>(*number);
      does_something = true;
    } else if (key == "reset" || key == "close" || key == "short") {
      // The three keys share one position and mode, so if several are given, the last one decides.
      f.cut_at = *number;
      f.cut_mode = key == "reset"   ? CutMode::reset
                   : key == "close" ? CutMode::close_without_length
                                    : CutMode::close_short;
      does_something = true;
    } else if (key == "stall") {
      f.stall_for = std::chrono::milliseconds{static_cast<std::int64_t>(std::min<std::uint64_t>(*number, INT32_MAX))};
      // Fills in the start of the body only when no position was given, so "at" may stand before
      // or after "stall".
      if (!f.stall_at) f.stall_at = 0;
      does_something = true;
    } else if (key == "omit") {
      if (*number == 0) {
        error = "'omit' counts from 1";
        return std::nullopt;
      }
      f.omit = static_cast<std::size_t>(*number);
      does_something = true;
    } else if (key == "at") {
      f.stall_at = *number;
    } else if (key == "rate") {
      f.bytes_per_second = *number;
      does_something = *number != 0;
    } else {
      error = "unknown key '" + std::string(key) + "'";
      return std::nullopt;
    }
  }
  // Keys such as endpoint, page, skip, times and at only say where or when. Text with nothing
  // else, or empty text, is refused here.
  if (!does_something) {
    error =
        "the fault does nothing: give status, reset, close, short, stall, rate, truncate, empty, omit, prefix, suffix "
        "or shift";
    return std::nullopt;
  }
  return f;
}

}  // namespace devcloud
