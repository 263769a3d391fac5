// brindlo-devcloud: the simulated GoPro cloud as a program, for the demo and
// the benchmarks. Prints its base URL and the demo user's cookie, then serves
// until SIGINT or SIGTERM.
#include "tools/devcloud/faults.h"
#include "tools/devcloud/server.h"
#include "tools/devcloud/update_feed.h"

#include <pthread.h>
#include <charconv>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <mutex>
#include <string>
#include <vector>

namespace {

// Goes to stdout for --help and to stderr after a bad argument. The defaults named here are plain
// text, so they must be changed together with the values main and the option structs set.
constexpr const char* kUsage = R"(usage: brindlo-devcloud [options]
  --port N          port on 127.0.0.1 (default 0: any free port)
  --items N         media items in the library (default 1000)
  --seed N          the library and the cookie follow from it (default 1)
  --min-size BYTES  smallest file (default 64K; K, M, G allowed)
  --max-size BYTES  largest file (default 4M)
  --from DATE       earliest capture, 2019-01-01 or 2019-01-01T00:00:00Z
  --to DATE         latest capture
  --size-mix N,T,Z,A  weights of file_size as number, text, null, absent
                    (default 70,15,10,5)
  --fault RULE      inject a fault, e.g. "endpoint=zip,status=503,times=2",
                    "page=3,status=500", "reset=1M", "close=64K", "short=64K",
                    "stall=2000,at=1M", "rate=1M", "truncate", "empty";
                    an archive's entries: "omit=N" (leaves out the Nth
                    asked-for item), "prefix=DIR", "suffix" (names end in (1)),
                    and the listing "shift=N" (pages N items off, N may be -);
                    repeatable
  --threads N       connections served at once (default 16)
  --rate-per-connection MIB
                    each archive download sent at most MIB MiB/s (may be
                    fractional; default 0: full speed)
  --zips-at-once N  archives built at once; beyond, 429 with Retry-After
                    (default 0: no cap)
  --retry-after S   the Retry-After seconds of a 429 (default 1)
  --update-dir DIR  the update server: DIR/version.json at /update/version.json,
                    every other file of DIR at /update/files/NAME
  --login VARIANT   the /login page: standard, delayed, prefilled, other-names,
                    text-button, watched, no-submit, script-form, elsewhere
                    (default standard)
  --log             one line per request on stderr (no headers, no cookies)
  --print-cookie    print the cookie for these options and exit
  --no-verification sign-ups need no e-mail code
  --demo-account    a verified account is ready; prints "account=<e-mail>"
                    and "password=<password>" on start
  --print-codes     prints "code=<e-mail> <code>" for each code "mailed"
Prints "url=<base url>" and "cookie=<cookie>" on start (and the demo account),
then "login_email=" and "login_password=", what the /login page takes; the
account service is under <base url>/account/.
)";

// The whole text must be one unsigned decimal number: an empty string, "-1", "12x" and a value
// beyond 64 bits all fail. For "12x" out is already 12 when this returns false, so callers must
// check the result before using it.
bool parse_count(const std::string& text, std::uint64_t& out) {
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
  return ec == std::errc{} && end == text.data() + text.size();
}

// Wants exactly four numbers, as in "70,15,10,5". The loop demands a comma after the first three,
// and the test after it refuses a trailing comma or a fifth number. mix is assigned last, so a
// failure leaves the defaults as they were.
bool parse_mix(const std::string& text, devcloud::SizeMix& mix) {
  unsigned v[4] = {};
  const char* p = text.data();
  const char* end = p + text.size();
  for (int i = 0; i < 4; ++i) {
    const auto [next, ec] = std::from_chars(p, end, v[i]);
    if (ec != std::errc{}) return false;
    p = next;
    if (i < 3) {
      if (p == end || *p != ',') return false;
      ++p;
    }
  }
  if (p != end) return false;
  mix = {v[0], v[1], v[2], v[3]};
  return true;
}

// "20" or "0.5", in MiB/s, to bytes per second.
bool parse_rate(const std::string& text, std::uint64_t& out) {
  char* end = nullptr;
  const double mib = std::strtod(text.c_str(), &end);
  // Empty text needs its own test, because strtod then stops at the start, which is also the end.
  // The negated comparison refuses NaN along with negative numbers, and the upper limit refuses
  // infinity and keeps the product well inside 64 bits.
  if (text.empty() || end != text.c_str() + text.size() || !(mib >= 0) || mib > 1e6) return false;
  // "0.5" becomes 524288 and "20" becomes 20971520.
  out = static_cast<std::uint64_t>(mib * 1024 * 1024);
  return true;
}

// Returns the exit code so that main can end with return fail(...). Code 2 means bad arguments;
// failures while setting up or running the server give 1.
int fail(const std::string& message) {
  std::cerr << "brindlo-devcloud: " << message << "\n" << kUsage;
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  devcloud::ServerOptions options;
  // Replaces the smaller LibraryOptions defaults of 200 items of 1K to 64K; arguments parsed below
  // may change these again.
  options.library.items = 1000;
  options.library.min_size = 64ULL * 1024;
  options.library.max_size = 4ULL * 1024 * 1024;
  std::vector<devcloud::Fault> faults;
  bool print_cookie = false;
  std::string update_dir;

  const std::vector<std::string> args(argv + 1, argv + argc);
  // Options without a value are handled first and continue; whatever is left takes the next
  // argument as its value. A new flag without a value must therefore go above the point where v is
  // read.
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    // Acts as soon as it is reached, so a bad argument before it is reported instead.
    if (a == "--help" || a == "-h") {
      std::cout << kUsage;
      return 0;
    }
    if (a == "--print-cookie") {
      print_cookie = true;
      continue;
    }
    if (a == "--no-verification") {
      options.accounts.verification = false;
      continue;
    }
    if (a == "--demo-account") {
      options.accounts.demo_account = true;
      continue;
    }
    if (a == "--print-codes") {
      options.accounts.on_code = [](const std::string& email, const std::string& code) {
        // The mutex keeps lines whole if several serving threads report codes at once. Being
        // static, it is shared by all copies of the callback. endl flushes, so a program reading
        // the pipe sees the code at once.
        static std::mutex mutex;
        std::lock_guard lock(mutex);
        std::cout << "code=" << email << " " << code << std::endl;
      };
      continue;
    }
    if (a == "--log") {
      options.access_log = [](const std::string& line) {
        // A separate lock from the one for codes, which is enough because the two write to
        // different streams.
        static std::mutex mutex;
        std::lock_guard lock(mutex);
        std::cerr << line << '\n';
      };
      continue;
    }
    // A final "--port" gives "--port needs a value", and so does a misspelled option in last
    // place, since names are not checked until the chain below.
    if (i + 1 >= args.size()) return fail(a.rfind("--", 0) == 0 ? a + " needs a value" : "unknown argument " + a);
    // Taken without looking at its first characters, so a value may itself begin with a dash.
    const std::string& v = args[++i];
    std::uint64_t n = 0;
    if (a == "--port") {
      // The range is checked on the 64-bit number, before the cast to 16 bits could cut it: 65536
      // is refused rather than becoming 0.
      if (!parse_count(v, n) || n > 65535) return fail("bad port " + v);
      options.port = static_cast<std::uint16_t>(n);
    } else if (a == "--items") {
      if (!parse_count(v, n)) return fail("bad item count " + v);
      options.library.items = static_cast<std::size_t>(n);
    } else if (a == "--seed") {
      if (!parse_count(v, n)) return fail("bad seed " + v);
      options.library.seed = n;
    } else if (a == "--min-size" || a == "--max-size") {
      const auto bytes = devcloud::parse_bytes(v);
      if (!bytes) return fail("bad size " + v);
      (a == "--min-size" ? options.library.min_size : options.library.max_size) = *bytes;
    } else if (a == "--from" || a == "--to") {
      // A bare date means midnight UTC at its start, so "--to 2024-05-01" leaves out captures
      // later that day.
      const auto t = devcloud::parse_time(v);
      if (!t) return fail("bad date " + v);
      (a == "--from" ? options.library.from : options.library.to) = *t;
    } else if (a == "--size-mix") {
      if (!parse_mix(v, options.library.size_mix)) return fail("bad size mix " + v);
    } else if (a == "--fault") {
      std::string error;
      const auto f = devcloud::parse_fault(v, error);
      if (!f) {
        std::string message = "bad fault ";
        message += v;
        message += ": ";
        message += error;
        return fail(message);
      }
      // Kept aside because the rules can be added only once the server exists; repeated options
      // keep their order.
      faults.push_back(*f);
    } else if (a == "--update-dir") {
      update_dir = v;
    } else if (a == "--login") {
      const auto variant = devcloud::login_variant_from_name(v);
      if (!variant) return fail("bad login page " + v);
      // Changes just the shape of the page. The e-mail and password stay at their LoginOptions
      // defaults and are printed at startup.
      options.login.variant = *variant;
    } else if (a == "--rate-per-connection") {
      if (!parse_rate(v, options.zips.bytes_per_connection)) return fail("bad rate " + v);
    } else if (a == "--zips-at-once") {
      if (!parse_count(v, n) || n > 1024) return fail("bad archive count " + v);
      options.zips.at_once = static_cast<std::size_t>(n);
    } else if (a == "--retry-after") {
      if (!parse_count(v, n) || n > 3600) return fail("bad wait " + v);
      options.zips.retry_after = std::chrono::seconds{static_cast<long long>(n)};
    } else if (a == "--threads") {
      // Zero is refused here, unlike for --zips-at-once, where it means no cap.
      if (!parse_count(v, n) || n == 0 || n > 1024) return fail("bad thread count " + v);
      options.threads = static_cast<std::size_t>(n);
    } else {
      return fail("unknown argument " + a);
    }
  }
  // Tested after the loop because the options may come in either order. "--min-size 8M" alone
  // fails too, as the default maximum is 4M. Library throws for the same two conditions, but that
  // would end with code 1 and no usage text.
  if (options.library.max_size < options.library.min_size) return fail("--max-size is below --min-size");
  if (options.library.to < options.library.from) return fail("--to is before --from");

  // Serving threads inherit this mask, so the signals reach sigwait below.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  // Must stay ahead of the Server, since a thread copies the mask when it is created. A signal
  // that arrives during setup stays pending and makes sigwait return at once, so the normal stop
  // still runs.
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

  try {
    devcloud::Server server(options);
    // Leaves before start, so nothing is served, and faults and the update folder are not applied.
    // The server is still built, so bad library options are reported here as well.
    if (print_cookie) {
      std::cout << server.valid_cookie() << std::endl;
      return 0;
    }
    // Rules and update files are in place before start, so the first request already meets them.
    // The rule ids are dropped because nothing here removes a rule.
    for (const auto& f : faults) server.add_fault(f);
    if (!update_dir.empty()) server.updates().load_folder(update_dir);
    server.start();
    // Printed after start because with port 0 the real port is not known earlier. The key=value
    // lines are flushed for a program that waits on the pipe.
    std::cout << "url=" << server.base_url() << "\n"
              << "cookie=" << server.valid_cookie() << std::endl;
    if (const auto demo = server.accounts().demo_account())
      std::cout << "account=" << demo->first << "\n"
                << "password=" << demo->second << std::endl;
    // What signs in on the /login page.
    std::cout << "login_email=" << options.login.email << "\n"
              << "login_password=" << options.login.password << std::endl;
    // Goes to stderr so that stdout carries nothing but key=value lines.
    std::cerr << "brindlo-devcloud: " << server.library().items().size() << " items (seed " << options.library.seed
              << ") at " << server.base_url() << "; SIGINT or SIGTERM stops it\n";
    int signal = 0;
    // The main thread sleeps here while the server's threads work. sigwait takes the blocked
    // signal itself, so no handler is needed and stop runs as ordinary code.
    sigwait(&stop_signals, &signal);
    server.stop();
  } catch (const std::exception& e) {
    std::cerr << "brindlo-devcloud: " << e.what() << "\n";
    return 1;
  }
  return 0;
}
