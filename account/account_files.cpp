#include "account/account_files.h"

#include <algorithm>
#include <system_error>

#include "account/settings.h"
#include "core/ascii.h"
#include "core/log.h"
#include "platform/path_text.h"
#include "platform/text.h"

namespace brindlo {
namespace {

constexpr std::size_t kIdDigits = 32;

}  // namespace

std::string normalised_email(std::string_view email) {
  std::string out(trim_ascii_space(email));
  std::transform(out.begin(), out.end(), out.begin(),
                 [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
  return out;
}

std::string account_file_id(std::string_view email) {
  return platform::sha256_hex(normalised_email(email)).substr(0, kIdDigits);
}

std::filesystem::path account_file(const std::filesystem::path& folder, std::string_view stem, std::string_view email) {
  const std::string prefix = std::string(stem) + "_";
  auto file = folder / platform::path_from_utf8(prefix + account_file_id(email) + ".json");
  const std::string safe = safe_email(email);
  // The "@" always became "_"; a second one means another e-mail ("a+b@x"
  // and "a_b@x", say) had the same old name, and its file is not ours to take.
  if (std::count(safe.begin(), safe.end(), '_') != 1) return file;
  auto old = folder / platform::path_from_utf8(prefix + safe + ".json");
  std::error_code error;
  if (std::filesystem::exists(file, error) || !std::filesystem::exists(old, error)) return file;
  std::filesystem::rename(old, file, error);
  if (!error) return file;
  // Nothing is lost: the old name is used until it can be moved.
  log::error("Failed to move " + platform::path_to_utf8(old.filename()) + ": " + error.message());
  return old;
}

}  // namespace brindlo
