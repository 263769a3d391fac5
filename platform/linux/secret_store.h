#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "platform/secrets.h"

namespace brindlo::platform {

// How long one Secret Service call may take. A locked keyring whose unlock
// prompt cannot be shown, or no Secret Service at all, fails within it.
inline constexpr std::chrono::milliseconds kSecretServiceLimit{5000};

// The Secret Service through libsecret, with the attributes `service` and
// `username` that secret-tool and the common keyring libraries use.
class SecretServiceStore : public CredentialStore {
 public:
  struct Lookup {
    // False: no answer in time, no Secret Service, or an answer that may not
    // be the whole truth (a locked collection may hide what it holds).
    bool reached = false;
    std::optional<std::string> secret;
  };
  // A get that tells a missing entry from a store that did not answer.
  virtual Lookup lookup(const std::string& service, const std::string& entry) = 0;
  // Makes an entry only where the store confirms there is none, with nothing
  // locked that could hide one; never replaces. False otherwise.
  virtual bool add(const std::string& service, const std::string& entry, const std::string& secret) = 0;

  std::optional<std::string> get(const std::string& service, const std::string& entry) override {
    return lookup(service, entry).secret;
  }
};

std::unique_ptr<SecretServiceStore> make_libsecret_store(std::chrono::milliseconds limit = kSecretServiceLimit);

// Seals values with ChaCha20-Poly1305 under one random per-user key, which
// lives in `store` under Brindlo's own entry. Without the store nothing is
// sealed: there is no fallback key.
std::unique_ptr<SecretProtector> make_sealing_protector(SecretServiceStore& store);

// The entry that holds the sealing key.
inline constexpr const char* kSealingKeyService = "Brindlo";
inline constexpr const char* kSealingKeyEntry = "secrets_at_rest_key";

}  // namespace brindlo::platform
