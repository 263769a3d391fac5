#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "net/http.h"

namespace brindlo {

class Api;

// The client for the GoPro cloud media API. Built from the cookie string of
// one moment for one use (a validation, a download run), then dropped; used by
// one thread.
class GoProPlus {
 public:
  GoProPlus(std::string cookie_string, Api& api);

  // True exactly when the cookie string is a valid sign-in. Never throws.
  bool validate() const;

  // One page of the library listing. Throws net::HttpError when the request fails.
  net::Response search(int per_page, int page, std::string_view fields) const;

  // Downloads one zip archive of the given media to filepath, with progress
  // callbacks and up to max_retries attempts. Returns (success, bytes). The
  // archive is written under partial_path() and takes its name only once it is
  // whole. Throws when the file itself cannot be written.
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

  std::string host_;
  net::Fields headers_;
  Api& api_;
};

// Sizes as the user sees them: MB of 1048576 bytes, two decimals.
std::string megabytes(double bytes);

}  // namespace brindlo
