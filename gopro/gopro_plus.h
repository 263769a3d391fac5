#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/cancel_signal.h"
#include "core/status_sink.h"
#include "gopro/gopro_page.h"
#include "gopro/gopro_timing.h"
#include "gopro/sign_in_check.h"
#include "net/http.h"

namespace brindlo {

// What the client reaches: the service, the HTTP client and the waits; for a
// download also the page (progress), the status board (attempt texts) and the
// cancel signal. Those three may be left out for a validation or a listing.
struct GoProLinks {
  std::string api_url;
  const net::HttpClient& http;
  GoProTiming timing;
  GoProPage* page = nullptr;
  StatusSink* status = nullptr;
  const CancelSignal* cancel = nullptr;
  // When set, a download tells its bytes here, as often as it would tell the
  // page, and the page hears nothing from it: one of several at once.
  std::function<void(std::uint64_t bytes)> on_bytes = {};
};

// The service refused the sign-in (401 or 403): no attempt can succeed until
// the user signs in again.
struct SignInExpired : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// True for the statuses that mean the sign-in is no longer accepted.
inline bool refuses_sign_in(long status) { return status == 401 || status == 403; }

// The client for the GoPro cloud media API. Built from the cookie string of
// one moment for one use (a validation, a download run), then dropped; used by
// one thread.
class GoProPlus {
 public:
  GoProPlus(std::string cookie_string, GoProLinks links);

  // True exactly when the cookie string is a valid sign-in. Never throws.
  bool validate() const { return check() == SignInCheck::valid; }
  // The same, telling a refusal from no verdict. Never throws.
  SignInCheck check() const;

  // One page of the library listing. Throws net::HttpError when the request fails.
  net::Response search(int per_page, int page, std::string_view fields) const;

  // Downloads one zip archive of the given media to filepath, with progress
  // callbacks and up to max_retries attempts. Returns (success, bytes). The
  // archive is written under partial_path() and takes its name only once it is
  // whole, opened only as a new file and never through a link. Throws
  // SignInExpired when the service refuses the sign-in (no retry), and
  // std::system_error when the file itself cannot be written.
  std::pair<bool, std::uint64_t> download_media_ids(const std::vector<std::string>& ids,
                                                    const std::filesystem::path& filepath, int max_retries,
                                                    double estimated_size) const;

  // Where an archive grows while it downloads: a name that never passes for a
  // finished archive ("..._Brindlo.zip" becomes "..._Brindlo.part").
  static std::filesystem::path partial_path(const std::filesystem::path& filepath);

 private:
  net::Request request(std::string_view path) const;
  bool attempt(const std::vector<std::string>& ids, const std::filesystem::path& filepath, double estimated_size,
               std::uint64_t& downloaded) const;

  // False when a cancel came first.
  bool wait_unless_cancelled(std::chrono::milliseconds wait) const;
  bool cancelled() const { return links_.cancel != nullptr && links_.cancel->is_set(); }
  void set_status(const Message& text) const;
  void progress(std::uint64_t bytes, double percent, const std::string& current_mb, const std::string& total_mb,
                const std::string& speed) const;

  net::Fields headers_;
  GoProLinks links_;
};

// Sizes as the user sees them: MB of 1048576 bytes, two decimals.
std::string megabytes(double bytes);

}  // namespace brindlo
