/*
 * Each server listens on a port the system picks and runs on its own thread until it is stopped or
 * destroyed. RawServer takes a connection, reads and records the request, and then lets the test's
 * reply function write to the socket; stopping it also wakes a reply that is in a pause. WebServer
 * registers the test's routes before it starts to listen. make_certificate writes the PEM files
 * that a TLS WebServer loads and a client can be told to trust, and the small request functions
 * split what RawServer recorded.
 */
#pragma once

// Servers on loopback for the HTTP client's tests: a raw one that answers byte
// for byte and counts connections, and cpp-httplib over plain HTTP or TLS with a
// certificate made here. Every wait in them is bounded, and each stops when its
// object goes.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <httplib.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "tests/support/listener.h"

namespace brindlo::testing {

// Cuts a server's pauses short once the test is over.
class StopFlag {
 public:
  // Waits for `duration` unless stopped first; true when stopped.
  bool pause(std::chrono::milliseconds duration) const {
    std::unique_lock lock(mutex_);
    // The predicate is tested before waiting, so a pause begun after the stop returns at once, and
    // a spurious wake-up goes back to waiting for the rest of the time.
    return changed_.wait_for(lock, duration, [this] { return stopped_; });
  }
  void stop() {
    {
      // Set under the lock, so a waiter cannot test the flag, miss the change and then sleep
      // through the notification. The flag is never cleared: a stopped server stays stopped.
      std::lock_guard lock(mutex_);
      stopped_ = true;
    }
    changed_.notify_all();
  }
  bool stopped() const {
    std::lock_guard lock(mutex_);
    return stopped_;
  }

 private:
  // Mutable because pause() and stopped() are const: a Connection holds the flag by const
  // reference, so a reply can wait on it but not set it.
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  bool stopped_ = false;
};

// One accepted connection, as the raw server's reply sees it.
struct Connection {
  // Owned by the server, which closes it when the reply returns; a reply must neither close nor
  // keep it.
  int fd;
  std::string request;  // head and body as received
  const StopFlag& stop;

  // False once the client has gone.
  bool send(std::string_view bytes) const {
    while (!bytes.empty()) {
      // One call may take only part of the bytes, so the loop drops what was sent and goes on.
      // MSG_NOSIGNAL turns a vanished client into an error return instead of a SIGPIPE.
      const ssize_t sent = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (sent <= 0) return false;
      bytes.remove_prefix(static_cast<size_t>(sent));
    }
    return true;
  }
  // The opposite sense of StopFlag::pause: true means carry on, so a reply can chain sends and
  // pauses with &&.
  bool pause(std::chrono::milliseconds duration) const { return !stop.pause(duration); }
};

// Answers each connection, one at a time, with what `reply` writes, then closes it.
class RawServer {
 public:
  using Reply = std::function<void(const Connection&)>;

  explicit RawServer(Reply reply, const std::string& address = "127.0.0.1") : reply_(std::move(reply)) {
    // Zeroed, so the port stays 0 and the system picks a free one.
    sockaddr_storage storage{};
    socklen_t length = 0;
    if (address.find(':') == std::string::npos) {
      auto* v4 = reinterpret_cast<sockaddr_in*>(&storage);
      v4->sin_family = AF_INET;
      if (inet_pton(AF_INET, address.c_str(), &v4->sin_addr) != 1) throw std::runtime_error("bad address");
      length = sizeof(sockaddr_in);
    } else {
      auto* v6 = reinterpret_cast<sockaddr_in6*>(&storage);
      v6->sin6_family = AF_INET6;
      if (inet_pton(AF_INET6, address.c_str(), &v6->sin6_addr) != 1) throw std::runtime_error("bad address");
      length = sizeof(sockaddr_in6);
    }
    // Non-blocking, so accept4 returns at once when no connection waits; run() depends on this to
    // find the queue empty and end.
    listener_ = ::socket(storage.ss_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    // getsockname overwrites the address with the one really bound, which is how the chosen port
    // becomes known.
    if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&storage), length) != 0 ||
        ::listen(listener_, 16) != 0 || ::getsockname(listener_, reinterpret_cast<sockaddr*>(&storage), &length) != 0) {
      // A constructor that throws never reaches the destructor, so the socket has to be closed
      // here.
      if (listener_ >= 0) ::close(listener_);
      throw std::runtime_error("cannot listen on " + address);
    }
    port_ = ntohs(storage.ss_family == AF_INET ? reinterpret_cast<sockaddr_in*>(&storage)->sin_port
                                               : reinterpret_cast<sockaddr_in6*>(&storage)->sin6_port);
    // Started last, when the listener and port that the thread or the test will use are set.
    thread_ = std::thread([this] { run(); });
  }
  RawServer(const RawServer&) = delete;
  RawServer& operator=(const RawServer&) = delete;
  ~RawServer() {
    // The thread is joined before the listener is closed, so run() never works on a closed
    // descriptor.
    stop();
    ::close(listener_);
  }

  int port() const { return port_; }
  // The host is used as given, so an IPv6 address needs its brackets from the caller.
  std::string url(const std::string& path, const std::string& host = "127.0.0.1") const {
    return "http://" + host + ":" + std::to_string(port_) + path;
  }

  // Ends the server; connections still waiting to be taken are counted too.
  void stop() {
    stop_.stop();
    // The check lets a test call stop() and the destructor call it again.
    if (thread_.joinable()) thread_.join();
  }
  int connections() const { return connections_.load(); }
  std::vector<std::string> requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
  }

 private:
  void run() {
    while (true) {
      // Read before accept4, so the loop ends only on a queue found empty after the stop. Read
      // afterwards, it could miss a connection that arrived between the two calls.
      const bool stopping = stop_.stopped();
      pollfd waiting{listener_, POLLIN, 0};
      // Waits at most 20 ms, which bounds how long an idle server takes to notice the stop.
      if (!stopping) ::poll(&waiting, 1, 20);
      const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) {
        if (stopping) return;
        continue;
      }
      // Counted before anything is read, so a client that connects and sends nothing counts too.
      ++connections_;
      // A client that stops reading cannot hold the server past its time.
      const timeval limit{2, 0};
      ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
      // After the stop, connections are counted and closed but get no answer and leave no entry in
      // requests().
      if (!stopping) serve(fd);
      ::close(fd);
    }
  }

  void serve(int fd) {
    const Connection connection{fd, read_request(fd), stop_};
    {
      // Recorded before the reply, so a client that has its answer can rely on requests() holding
      // its request. The lock is released before reply_, which may run for seconds.
      std::lock_guard lock(mutex_);
      requests_.push_back(connection.request);
    }
    reply_(connection);
  }

  // The head, then as much body as its Content-Length says; bounded in time and size.
  static std::string read_request(int fd) {
    std::string request;
    // npos means that the end of the head has not been seen yet; the real total replaces it once
    // it has.
    size_t wanted = std::string::npos;
    char buffer[16 * 1024];
    while (request.size() < wanted && request.size() < 8 * 1024 * 1024) {
      pollfd readable{fd, POLLIN, 0};
      // Two seconds of silence end the read, and whatever has arrived is returned, even when
      // incomplete.
      if (::poll(&readable, 1, 2000) <= 0) break;
      const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
      if (got <= 0) break;
      request.append(buffer, static_cast<size_t>(got));
      // Searches the whole request each time, since the blank line may be split between two reads.
      const size_t head_end = request.find("\r\n\r\n");
      if (wanted == std::string::npos && head_end != std::string::npos) {
        // The total is head, blank line and body: a head of 60 bytes with Content-Length: 20 gives
        // 60 + 4 + 20 = 84.
        wanted = head_end + 4 + content_length(request.substr(0, head_end));
      }
    }
    return request;
  }

  static size_t content_length(const std::string& head) {
    std::string lower = head;
    // Header names ignore letter case, so the search runs on a lower-case copy.
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    const size_t at = lower.find("\r\ncontent-length:");
    // 17 is the length of the text searched for, line break and colon included. stoul skips the
    // space after it and stops at the line's end; with no such header the request ends with its
    // head.
    return at == std::string::npos ? 0 : std::stoul(lower.substr(at + 17));
  }

  Reply reply_;
  int listener_ = -1;
  int port_ = 0;
  StopFlag stop_;
  std::atomic<int> connections_{0};
  mutable std::mutex mutex_;
  std::vector<std::string> requests_;
  std::thread thread_;
};

// The header lines of a raw request, without the request line.
inline std::vector<std::string> header_lines(const std::string& request) {
  std::vector<std::string> lines;
  const size_t head_end = request.find("\r\n\r\n");
  size_t at = request.find("\r\n");
  // `at` stands on the line break before the next header. The last header's own line break is
  // where the blank line starts, so at == head_end ends the loop before an empty line is added.
  while (at != std::string::npos && at < head_end) {
    const size_t next = request.find("\r\n", at + 2);
    lines.push_back(request.substr(at + 2, next - at - 2));
    at = next;
  }
  return lines;
}

inline std::string request_line(const std::string& request) { return request.substr(0, request.find("\r\n")); }

inline std::string request_body(const std::string& request) {
  const size_t head_end = request.find("\r\n\r\n");
  return head_end == std::string::npos ? std::string() : request.substr(head_end + 4);
}

// A self-signed certificate and its key, as PEM files. `alt_names` in
// OpenSSL's form, e.g. "IP:127.0.0.1,DNS:localhost".
struct Certificate {
  std::filesystem::path cert_file;
  std::filesystem::path key_file;
};

inline Certificate make_certificate(const std::filesystem::path& folder, const std::string& name,
                                    const std::string& alt_names) {
  const auto fail = [&] { return std::runtime_error("cannot make the certificate " + name); };
  // The unique_ptr carries OpenSSL's own free function, so the key is released on each throw below
  // as well as on return.
  const std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256"),
                                                                EVP_PKEY_free);
  const std::unique_ptr<X509, decltype(&X509_free)> cert(X509_new(), X509_free);
  if (!key || !cert) throw fail();
  // Shared by all calls, so certificates made in one process get different serial numbers.
  static std::atomic<long> serial{1};
  X509_set_version(cert.get(), X509_VERSION_3);
  ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), serial++);
  // Valid from one hour ago until 24 hours ahead, so a clock that steps back a little does not
  // make it not yet valid.
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), 24L * 3600L);
  X509_set_pubkey(cert.get(), key.get());
  X509_NAME* subject = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(subject, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(name.c_str()), -1, -1,
                             0);
  // Issuer and subject are the same name, as a self-signed certificate needs.
  X509_set_issuer_name(cert.get(), subject);
  X509V3_CTX context{};
  // The certificate is both issuer and subject here. The "hash" extension is computed from its
  // public key, so the key must already be set.
  X509V3_set_ctx(&context, cert.get(), cert.get(), nullptr, nullptr, 0);
  const std::pair<int, std::string> extensions[] = {{NID_basic_constraints, "critical,CA:TRUE"},
                                                    {NID_subject_key_identifier, "hash"},
                                                    {NID_subject_alt_name, alt_names}};
  for (const auto& [nid, value] : extensions) {
    X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value.c_str());
    if (extension == nullptr) throw fail();
    // Adds a copy at the end of the list, so the original is still ours to free.
    X509_add_ext(cert.get(), extension, -1);
    X509_EXTENSION_free(extension);
  }
  // Must come after every other change, because the signature covers the names, dates, key and
  // extensions.
  if (X509_sign(cert.get(), key.get(), EVP_sha256()) == 0) throw fail();

  Certificate files{folder / (name + ".crt"), folder / (name + ".key")};
  // The BIOs are closed as the function returns, so both files are complete when the caller gets
  // their paths.
  const std::unique_ptr<BIO, decltype(&BIO_free)> cert_out(BIO_new_file(files.cert_file.c_str(), "w"), BIO_free);
  const std::unique_ptr<BIO, decltype(&BIO_free)> key_out(BIO_new_file(files.key_file.c_str(), "w"), BIO_free);
  if (!cert_out || !key_out || PEM_write_bio_X509(cert_out.get(), cert.get()) != 1 ||
      PEM_write_bio_PrivateKey(key_out.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr) != 1) {
    throw fail();
  }
  return files;
}

// cpp-httplib on 127.0.0.1, over TLS when given a certificate.
class WebServer {
 public:
  using Routes = std::function<void(httplib::Server&)>;

  explicit WebServer(const Routes& routes) : WebServer(std::make_unique<httplib::Server>(), "http", routes) {}
  WebServer(const Certificate& certificate, const Routes& routes)
      : WebServer(std::make_unique<httplib::SSLServer>(certificate.cert_file.c_str(), certificate.key_file.c_str()),
                  "https", routes) {}
  WebServer(const WebServer&) = delete;
  WebServer& operator=(const WebServer&) = delete;
  ~WebServer() {
    // Stops and joins before the members go, because the thread is still using server_.
    server_->stop();
    thread_.join();
  }

  int port() const { return port_; }
  std::string url(const std::string& path, const std::string& host = "127.0.0.1") const {
    return scheme_ + "://" + host + ":" + std::to_string(port_) + path;
  }

 private:
  WebServer(std::unique_ptr<httplib::Server> server, std::string scheme, const Routes& routes)
      : server_(std::move(server)), scheme_(std::move(scheme)) {
    // A TLS server is invalid when its certificate or key could not be loaded.
    if (!server_->is_valid()) throw std::runtime_error("cannot start the " + scheme_ + " server");
    // One request per connection, so stop() never waits on an idle keep-alive.
    server_->set_keep_alive_max_count(1);
    server_->set_read_timeout(2, 0);
    server_->set_write_timeout(2, 0);
    // Routes go in before the thread starts, so no request can meet a half-filled table.
    routes(*server_);
    port_ = server_->bind_to_any_port("127.0.0.1");
    if (port_ <= 0) throw std::runtime_error("cannot bind a loopback port");
    thread_ = listen_in_background(*server_);
  }

  std::unique_ptr<httplib::Server> server_;
  std::string scheme_;
  int port_ = 0;
  std::thread thread_;
};

}  // namespace brindlo::testing
