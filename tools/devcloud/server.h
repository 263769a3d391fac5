#pragma once

#include "tools/devcloud/accounts.h"
#include "tools/devcloud/endpoint.h"
#include "tools/devcloud/faults.h"
#include "tools/devcloud/library.h"
#include "tools/devcloud/login_page.h"
#include "tools/devcloud/stats.h"
#include "tools/devcloud/zip_gate.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace devcloud {

class UpdateFeed;

inline constexpr std::chrono::milliseconds kMaxStall{120'000};
inline constexpr std::chrono::milliseconds kResetDrain{2'000};
inline constexpr std::chrono::seconds kKeepAlive{5};
inline constexpr std::chrono::seconds kSocketTimeout{5};

struct ServerOptions {
  LibraryOptions library;
  std::uint16_t port = 0;                                // 0: any free port
  std::string access_token;                              // empty: derived from the library seed
  std::string user_id;                                   // empty: derived from the library seed
  std::size_t threads = 16;                              // connections served at once
  std::chrono::seconds keep_alive = kKeepAlive;          // idle keep-alive connections close after this
  std::chrono::seconds socket_timeout = kSocketTimeout;  // per read or write
  std::chrono::milliseconds max_stall = kMaxStall;       // longest injected stall
  std::chrono::milliseconds reset_drain = kResetDrain;
  ZipLimits zips;      // pace per connection and archives built at once
  LoginOptions login;  // the web host's /login page
  // Gets "GET /media/search?per_page=100&page=2 200" per request; never
  // headers, so no cookie.
  std::function<void(const std::string& line)> access_log;
  AccountOptions accounts;  // the account service under /account/
};

// The simulated GoPro cloud on 127.0.0.1, run in-process.
class Server {
 public:
  explicit Server(ServerOptions options = {});
  ~Server();  // stops
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Listens and serves on a thread of its own; returns the port. Once only.
  // Throws std::runtime_error when the port cannot be had. Sets SIGPIPE to
  // ignored if it was at its default: httplib writes without MSG_NOSIGNAL.
  std::uint16_t start();
  // Ends transfers in progress (stalls and paced ones too) and returns when
  // all serving threads are done. Idle keep-alive connections may hold it up
  // to ServerOptions::keep_alive.
  void stop();

  std::uint16_t port() const;
  std::string base_url() const;  // "http://127.0.0.1:PORT"
  const Library& library() const;
  // The update server's feed and files.
  UpdateFeed& updates();
  Accounts& accounts();

  // "gp_access_token=...; gp_user_id=..."
  std::string valid_cookie() const;
  // Another accepted cookie, with a new token.
  std::string issue_cookie();
  // The token (the gp_access_token value) is treated as expired from now on.
  void expire_token(std::string_view token);

  // Returns an id for remove_fault and fault_hits.
  int add_fault(Fault f);
  void remove_fault(int id);
  void clear_faults();
  std::size_t fault_hits(int id) const;

  // The most archives sent at once since the start or the last reset, and
  // how many archive requests got a 429 for want of a place.
  std::size_t zips_at_once_peak() const;
  std::size_t zips_refused() const;

  std::uint64_t request_count(Endpoint e) const;
  std::optional<RequestRecord> last_request() const;
  std::optional<RequestRecord> last_request(Endpoint e) const;
  void reset_counters();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace devcloud
