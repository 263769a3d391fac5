// windows.h first: the other Windows headers need its types.
#include "platform/windows/win32.h"

#include <wincred.h>

#include "platform/windows/windows_platform.h"

namespace brindlo::platform {
namespace {

// Credential blobs hold UTF-16 text, as the Credential Manager shows it and
// as other tools write it.
std::string blob_text(const CREDENTIALW& credential) {
  const auto* units = reinterpret_cast<const wchar_t*>(credential.CredentialBlob);
  return win32::narrow(std::wstring_view(units, credential.CredentialBlobSize / sizeof(wchar_t)));
}

void wipe(std::wstring& text) { SecureZeroMemory(text.data(), text.size() * sizeof(wchar_t)); }

class CredentialManagerStore final : public CredentialStore {
 public:
  bool set(const std::string& service, const std::string& entry, const std::string& secret) override {
    std::wstring target = win32::widen(entry + "@" + service);
    std::wstring user = win32::widen(entry);
    std::wstring blob = win32::widen(secret);
    if (blob.size() * sizeof(wchar_t) > CRED_MAX_CREDENTIAL_BLOB_SIZE) {
      wipe(blob);
      return false;
    }
    CREDENTIALW credential{};
    credential.Type = CRED_TYPE_GENERIC;
    credential.TargetName = target.data();
    credential.UserName = user.data();
    credential.CredentialBlobSize = static_cast<DWORD>(blob.size() * sizeof(wchar_t));
    credential.CredentialBlob = reinterpret_cast<LPBYTE>(blob.data());
    // Stays on this machine: never roams with the profile.
    credential.Persist = CRED_PERSIST_LOCAL_MACHINE;
    const bool ok = CredWriteW(&credential, 0) != FALSE;
    wipe(blob);
    return ok;
  }

  std::optional<std::string> get(const std::string& service, const std::string& entry) override {
    if (auto secret = read(win32::widen(entry + "@" + service), nullptr)) return secret;
    const std::wstring user = win32::widen(entry);
    return read(win32::widen(service), &user);
  }

 private:
  // `user`: the entry only counts when it is under that user name.
  static std::optional<std::string> read(const std::wstring& target, const std::wstring* user) {
    PCREDENTIALW found = nullptr;
    if (!CredReadW(target.c_str(), CRED_TYPE_GENERIC, 0, &found)) return std::nullopt;
    std::optional<std::string> secret;
    if (user == nullptr || (found->UserName != nullptr && *user == found->UserName)) secret = blob_text(*found);
    SecureZeroMemory(found->CredentialBlob, found->CredentialBlobSize);
    CredFree(found);
    return secret;
  }
};

}  // namespace

std::unique_ptr<CredentialStore> make_credential_manager_store() { return std::make_unique<CredentialManagerStore>(); }

}  // namespace brindlo::platform
