#pragma once

#include <optional>
#include <string>
#include <string_view>

// Per-user secrets: the OS credential store, and protection for secrets that
// must be written to a file. One implementation per platform lives under
// platform/<os>/. Any thread but the UI thread may call these; every call ends
// within a few seconds, whatever state the store is in.
namespace brindlo::platform {

// Secrets addressed by a service name and an entry name.
class CredentialStore {
 public:
  CredentialStore() = default;
  CredentialStore(const CredentialStore&) = delete;
  CredentialStore& operator=(const CredentialStore&) = delete;
  virtual ~CredentialStore() = default;

  // Sets (replacing) one entry; false when the store cannot be reached or
  // refuses in time.
  virtual bool set(const std::string& service, const std::string& entry, const std::string& secret) = 0;
  // Nothing when there is no such entry or the store cannot be reached.
  virtual std::optional<std::string> get(const std::string& service, const std::string& entry) = 0;
};

// Secrets at rest: what may stand in a file in place of a secret. Each value
// is sealed for one purpose (what it is and whose it is: "gopro_session" and
// the account, say) and opens only for that purpose, so a file copied to
// another account's name or another file's place opens nothing.
class SecretProtector {
 public:
  SecretProtector() = default;
  SecretProtector(const SecretProtector&) = delete;
  SecretProtector& operator=(const SecretProtector&) = delete;
  virtual ~SecretProtector() = default;

  // The protected form of a secret; nothing when it cannot be protected (then
  // nothing secret may be written at all).
  virtual std::optional<std::string> protect(std::string_view plain, std::string_view purpose) = 0;
  // The secret back. A value an earlier version wrote in the clear, or sealed
  // in an earlier form, comes back as it is; a protected value that cannot be
  // opened for this purpose gives nothing.
  virtual std::optional<std::string> unprotect(std::string_view stored, std::string_view purpose) = 0;
  // Whether a stored value is in the current protected form. Any other (plain,
  // or an earlier form) is sealed again once it has been read.
  virtual bool is_protected(std::string_view stored) const = 0;

  // The protector for one use of secrets (kAccountTokenPurpose,
  // kGoProCookiePurpose). Where the platform can bind a sealed value to its
  // use, a value sealed for one does not open as another; elsewhere this
  // protector serves every use. Lives as long as this one; any thread.
  virtual SecretProtector& for_purpose(std::string_view purpose) {
    (void)purpose;
    return *this;
  }
};

inline constexpr std::string_view kAccountTokenPurpose = "account_token";
inline constexpr std::string_view kGoProCookiePurpose = "gopro_cookie_string";

}  // namespace brindlo::platform
