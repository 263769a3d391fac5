// windows.h first: the other Windows headers need its types.
#include "platform/windows/win32.h"

#include <dpapi.h>
#include <wincrypt.h>

#include <map>
#include <mutex>
#include <vector>

#include "platform/windows/windows_platform.h"

namespace brindlo::platform {
namespace {

// Neither a cookie name nor a token can hold ':', so no plain value a user's
// file may carry starts like this.
constexpr std::string_view kPrefix = "brindlo-dpapi:1:";

// Owns a buffer that DPAPI allocates, which must go back through LocalFree. It is wiped first
// because after unprotect it holds the plain secret. While the pointer is null, as before a call
// fills it, the destructor does nothing.
struct Blob {
  DATA_BLOB data{};
  Blob() = default;
  Blob(const Blob&) = delete;
  Blob& operator=(const Blob&) = delete;
  ~Blob() {
    if (data.pbData != nullptr) {
      SecureZeroMemory(data.pbData, data.cbData);
      LocalFree(data.pbData);
    }
  }
};

// Borrows the bytes without copying: the view is good only as long as they live. The const_cast is
// there because DATA_BLOB has no const form.
DATA_BLOB view(std::string_view bytes) {
  return {static_cast<DWORD>(bytes.size()), reinterpret_cast<BYTE*>(const_cast<char*>(bytes.data()))};
}

std::optional<std::string> base64(const BYTE* data, DWORD size) {
  const DWORD flags = CRYPT_STRING_BASE64 | CRYPT_STRING_NOCRLF;
  DWORD length = 0;
  // With no buffer, this call reports the length with the terminating null; the next one writes
  // the text and reports it without. Three bytes give 5, then 4, and the resize drops the spare
  // character.
  if (!CryptBinaryToStringA(data, size, flags, nullptr, &length)) return std::nullopt;
  std::string text(length, '\0');
  if (!CryptBinaryToStringA(data, size, flags, text.data(), &length)) return std::nullopt;
  text.resize(length);
  return text;
}

std::optional<std::vector<BYTE>> unbase64(std::string_view text) {
  // The decoder skips what is not base64; a stored value must be nothing else.
  for (const char c : text) {
    const bool ok =
        (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/' || c == '=';
    if (!ok) return std::nullopt;
  }
  // Padded base64 comes in groups of four, so a cut-off value is refused here, as is a bare
  // prefix.
  if (text.empty() || text.size() % 4 != 0) return std::nullopt;
  DWORD size = 0;
  const auto length = static_cast<DWORD>(text.size());
  if (!CryptStringToBinaryA(text.data(), length, CRYPT_STRING_BASE64, nullptr, &size, nullptr, nullptr)) {
    return std::nullopt;
  }
  std::vector<BYTE> bytes(size);
  if (!CryptStringToBinaryA(text.data(), length, CRYPT_STRING_BASE64, bytes.data(), &size, nullptr, nullptr)) {
    return std::nullopt;
  }
  bytes.resize(size);
  return bytes;
}

class DpapiProtector final : public SecretProtector {
 public:
  // The purpose goes into the entropy, and DPAPI unseals only with the entropy used to seal: a
  // value sealed for one purpose does not open under another.
  explicit DpapiProtector(std::string_view purpose) : entropy_("brindlo:" + std::string(purpose)) {}

  std::optional<std::string> protect(std::string_view plain) override {
    DATA_BLOB in = view(plain);
    DATA_BLOB entropy = view(entropy_);
    Blob out;
    if (!CryptProtectData(&in, nullptr, &entropy, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out.data)) {
      return std::nullopt;
    }
    auto text = base64(out.data.pbData, out.data.cbData);
    if (!text) return std::nullopt;
    return std::string(kPrefix) + *text;
  }

  std::optional<std::string> unprotect(std::string_view stored) override {
    // A value without the prefix was never sealed and comes back unchanged, so nothing means only
    // that a sealed value could not be opened.
    if (!is_protected(stored)) return std::string(stored);
    auto sealed = unbase64(stored.substr(kPrefix.size()));
    if (!sealed) return std::nullopt;
    DATA_BLOB in{static_cast<DWORD>(sealed->size()), sealed->data()};
    DATA_BLOB entropy = view(entropy_);
    Blob out;
    if (!CryptUnprotectData(&in, nullptr, &entropy, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out.data)) {
      return std::nullopt;
    }
    return std::string(reinterpret_cast<const char*>(out.data.pbData), out.data.cbData);
  }

  // substr stops at the end of a shorter text, which then just compares unequal.
  bool is_protected(std::string_view stored) const override { return stored.substr(0, kPrefix.size()) == kPrefix; }

  // The reference stays good as long as this protector lives, since entries are never removed or
  // replaced. The new purpose stands alone and is not combined with this protector's own.
  SecretProtector& for_purpose(std::string_view purpose) override {
    std::lock_guard lock(mutex_);
    auto& protector = purposes_[std::string(purpose)];
    if (!protector) protector = std::make_unique<DpapiProtector>(purpose);
    return *protector;
  }

 private:
  std::string entropy_;
  // Guards purposes_ only; entropy_ does not change after construction.
  std::mutex mutex_;
  std::map<std::string, std::unique_ptr<DpapiProtector>> purposes_;
};

}  // namespace

std::unique_ptr<SecretProtector> make_dpapi_protector(std::string_view purpose) {
  return std::make_unique<DpapiProtector>(purpose);
}

}  // namespace brindlo::platform
