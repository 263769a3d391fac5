#include "platform/digest.h"

// windows.h first: the other Windows headers need its types.
#include "platform/windows/win32.h"

#include <bcrypt.h>

namespace brindlo::platform {
namespace {

[[noreturn]] void fail(NTSTATUS status) { win32::fail("cannot compute SHA-256", static_cast<DWORD>(status)); }

// Opened once and shared: an algorithm handle serves any number of threads.
BCRYPT_ALG_HANDLE algorithm() {
  static const BCRYPT_ALG_HANDLE handle = [] {
    BCRYPT_ALG_HANDLE opened = nullptr;
    if (const NTSTATUS status = BCryptOpenAlgorithmProvider(&opened, BCRYPT_SHA256_ALGORITHM, nullptr, 0);
        status != 0) {
      fail(status);
    }
    return opened;
  }();
  return handle;
}

}  // namespace

std::array<std::uint8_t, 32> sha256(std::string_view data) {
  std::array<std::uint8_t, 32> digest{};
  BCRYPT_HASH_HANDLE hash = nullptr;
  NTSTATUS status = BCryptCreateHash(algorithm(), &hash, nullptr, 0, nullptr, 0, 0);
  if (status != 0) fail(status);
  status = BCryptHashData(hash, reinterpret_cast<PUCHAR>(const_cast<char*>(data.data())),
                          static_cast<ULONG>(data.size()), 0);
  if (status == 0) status = BCryptFinishHash(hash, digest.data(), static_cast<ULONG>(digest.size()), 0);
  BCryptDestroyHash(hash);
  if (status != 0) fail(status);
  return digest;
}

}  // namespace brindlo::platform
