/*
 * Runs the simulated services on one httplib server bound to loopback. The constructor builds the
 * shared state in Impl, configures httplib and registers the routes. start() then binds the port,
 * launches the listener thread and waits until it runs; stop(), which the destructor also calls,
 * ends transfers and joins that thread. The other methods reach straight into Impl's members,
 * which the request handlers share through the context.
 */
#include "tools/devcloud/server.h"

#include "tools/devcloud/account_api.h"
#include "tools/devcloud/media_api.h"
#include "tools/devcloud/router.h"
#include "tools/devcloud/service.h"
#include "tools/devcloud/sessions.h"
#include "tools/devcloud/transfer.h"
#include "tools/devcloud/update_feed.h"

#include <httplib.h>

#ifndef _WIN32
#include <sys/socket.h>
#endif

#include <csignal>
#include <stdexcept>
#include <thread>
#include <utility>

namespace devcloud {
namespace {

constexpr const char* kHost = "127.0.0.1";
// Long enough for a client to walk a big library on one connection.
constexpr std::size_t kKeepAliveRequests = 100000;
constexpr std::chrono::seconds kStartWait{10};
// httplib listens with a backlog of 5; parallel downloads want more.
constexpr int kBacklog = 128;

// httplib writes without MSG_NOSIGNAL: a client that hangs up must not kill
// the process.
void ignore_sigpipe() {
#ifndef _WIN32
  struct sigaction old {};
  // The first call only reads the current setting. The signal setting belongs to the whole
  // process, so a handler that the host program has installed is left in place.
  if (sigaction(SIGPIPE, nullptr, &old) == 0 && old.sa_handler == SIG_DFL) {
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigaction(SIGPIPE, &ignore, nullptr);
  }
#endif
}

}  // namespace

struct Server::Impl {
  // Reaches the listening socket, which httplib keeps to itself.
  class HttpServer : public httplib::Server {
   public:
    // Of use only after a bind. start() calls listen() on this socket a second time, which
    // replaces httplib's backlog with kBacklog.
    socket_t listening_socket() const { return svr_sock_; }
  };

  explicit Impl(ServerOptions o)
      : options(std::move(o)),
        library(options.library),
        sessions(options.access_token, options.user_id, options.library.seed),
        accounts(options.accounts, options.library.seed),
        zips(options.zips),
        context{library, sessions, faults, lifeline, {options.max_stall, options.reset_drain}, zips},
        router(http, stats, options.access_log) {}

  // Members are initialised in the order of declaration, and that order matters: options comes
  // first because later members are built from it, and context and router come after the objects
  // they refer to.
  ServerOptions options;
  Library library;
  Sessions sessions;
  Accounts accounts;
  FaultBook faults;
  Stats stats;
  Lifeline lifeline;
  ZipGate zips;
  ServiceContext context;
  HttpServer http;
  Router router;
  UpdateFeed updates;
  std::thread thread;
  std::uint16_t port = 0;
  bool started = false;
  bool stopped = false;
};

Server::Server(ServerOptions options) : impl_(std::make_unique<Impl>(std::move(options))) {
  Impl& m = *impl_;
  const std::size_t threads = std::max<std::size_t>(1, m.options.threads);
  // httplib takes ownership of the pool. The count is raised to at least 1, since a pool without
  // threads would serve nothing.
  m.http.new_task_queue = [threads] { return new httplib::ThreadPool(threads); };
  m.http.set_tcp_nodelay(true);
  // httplib's default adds SO_REUSEPORT, which lets a second server share a
  // busy port and split its traffic.
  m.http.set_socket_options([](socket_t sock) {
    int yes = 1;
    setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, reinterpret_cast<const char*>(&yes), sizeof yes);
  });
  m.http.set_keep_alive_max_count(kKeepAliveRequests);
  m.http.set_keep_alive_timeout(static_cast<time_t>(m.options.keep_alive.count()));
  m.http.set_read_timeout(m.options.socket_timeout);
  m.http.set_write_timeout(m.options.socket_timeout);
  // An exception that leaves a handler becomes a JSON 500, in the same shape as the answers of
  // answer_error().
  m.http.set_exception_handler([](const httplib::Request&, httplib::Response& res, const std::exception_ptr&) {
    res.status = 500;
    res.set_content("{\"status\":500,\"error\":\"internal\"}", "application/json");
  });
  register_media_api(m.router, m.context);
  register_update_feed(m.router, m.context, m.updates);
  register_account_api(m.router, m.context, m.accounts);
  register_login_page(m.router, m.context, m.options.login);
}

Server::~Server() { stop(); }

std::uint16_t Server::start() {
  Impl& m = *impl_;
  if (m.started) throw std::logic_error("devcloud server already started");
  // Set before the bind and never cleared, so a start that failed, or one followed by stop(),
  // cannot be repeated on the same object.
  m.started = true;
  ignore_sigpipe();
  if (m.options.port == 0) {
    // httplib picks a free port here and returns a negative number when it cannot bind.
    const int port = m.http.bind_to_any_port(kHost);
    if (port <= 0) throw std::runtime_error("devcloud: cannot bind 127.0.0.1");
    m.port = static_cast<std::uint16_t>(port);
  } else {
    if (!m.http.bind_to_port(kHost, m.options.port))
      throw std::runtime_error("devcloud: cannot bind 127.0.0.1:" + std::to_string(m.options.port));
    m.port = m.options.port;
  }
  ::listen(m.http.listening_socket(), kBacklog);
  m.thread = std::thread([&m] { m.http.listen_after_bind(); });
  // stop() only takes effect once the listener runs.
  const auto deadline = std::chrono::steady_clock::now() + kStartWait;
  // Polls every millisecond for at most kStartWait. On a timeout the thread is still held in
  // m.thread, and stop() joins it later.
  while (!m.http.is_running() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds{1});
  if (!m.http.is_running()) throw std::runtime_error("devcloud: listener did not start");
  return m.port;
}

void Server::stop() {
  Impl& m = *impl_;
  // Makes a second call harmless, such as the destructor's after an explicit stop(), and does
  // nothing for a server that was not started.
  if (!m.started || m.stopped) return;
  m.stopped = true;
  // Comes before the join: a serving thread inside a stalled or paced transfer has to be released
  // first, or the join would wait for that transfer to run its course.
  m.lifeline.stop();
  m.http.stop();
  if (m.thread.joinable()) m.thread.join();
}

// Stays 0 until start() has bound a port, so base_url() is of use only after that.
std::uint16_t Server::port() const { return impl_->port; }
std::string Server::base_url() const { return std::string("http://") + kHost + ":" + std::to_string(impl_->port); }
const Library& Server::library() const { return impl_->library; }
UpdateFeed& Server::updates() { return impl_->updates; }
Accounts& Server::accounts() { return impl_->accounts; }

std::string Server::valid_cookie() const { return impl_->sessions.cookie(); }
std::string Server::issue_cookie() { return impl_->sessions.issue(); }
void Server::expire_token(std::string_view token) { impl_->sessions.expire(token); }

int Server::add_fault(Fault f) { return impl_->faults.add(std::move(f)); }
void Server::remove_fault(int id) { impl_->faults.remove(id); }
void Server::clear_faults() { impl_->faults.clear(); }
std::size_t Server::fault_hits(int id) const { return impl_->faults.hits(id); }

std::uint64_t Server::request_count(Endpoint e) const { return impl_->stats.count(e); }
std::optional<RequestRecord> Server::last_request() const { return impl_->stats.last(); }
std::optional<RequestRecord> Server::last_request(Endpoint e) const { return impl_->stats.last(e); }
// Clears the request records and the archive counters; faults and their hit counts stay as they
// are.
void Server::reset_counters() {
  impl_->stats.reset();
  impl_->zips.reset();
}
std::size_t Server::zips_at_once_peak() const { return impl_->zips.peak(); }
std::size_t Server::zips_refused() const { return impl_->zips.refused(); }

}  // namespace devcloud
