#include "platform/text.h"

// windows.h first: the other Windows headers need its types.
#include "platform/windows/win32.h"

#include <bcrypt.h>

#include <array>

namespace brindlo::platform {
namespace {

// The length a lead byte announces; 0 for a byte that starts nothing.
std::size_t announced_length(unsigned char lead) {
  if (lead < 0x80) return 1;
  if (lead >= 0xc2 && lead <= 0xdf) return 2;
  if (lead >= 0xe0 && lead <= 0xef) return 3;
  if (lead >= 0xf0 && lead <= 0xf4) return 4;
  return 0;
}

bool is_letter_or_digit(const wchar_t* units, int count) {
  WORD types[2] = {};
  if (!GetStringTypeW(CT_CTYPE1, units, count, types)) return false;
  // A character outside the first plane comes as a surrogate pair, which
  // the table does not classify: the ideographs there count as letters.
  if (count == 2) {
    const auto high = static_cast<unsigned>(units[0]);
    const unsigned code = 0x10000 + ((high - 0xd800) << 10) + (static_cast<unsigned>(units[1]) - 0xdc00);
    return (code >= 0x20000 && code <= 0x3134f) || (types[0] & (C1_ALPHA | C1_DIGIT)) != 0;
  }
  return (types[0] & (C1_ALPHA | C1_DIGIT)) != 0;
}

}  // namespace

TextCharacter first_character(std::string_view text) {
  const std::size_t length = announced_length(static_cast<unsigned char>(text.front()));
  if (length == 0 || length > text.size()) return {};
  wchar_t units[2] = {};
  // Strict: overlong forms, surrogates and stray continuation bytes fail.
  const int count = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), static_cast<int>(length), units, 2);
  if (count <= 0) return {};
  return {length, true, is_letter_or_digit(units, count)};
}

namespace {

[[noreturn]] void fail_hash(NTSTATUS status) { win32::fail("cannot compute SHA-256", static_cast<DWORD>(status)); }

// Opened once and shared: an algorithm handle serves any number of threads.
BCRYPT_ALG_HANDLE algorithm() {
  static const BCRYPT_ALG_HANDLE handle = [] {
    BCRYPT_ALG_HANDLE opened = nullptr;
    if (const NTSTATUS status = BCryptOpenAlgorithmProvider(&opened, BCRYPT_SHA256_ALGORITHM, nullptr, 0);
        status != 0) {
      fail_hash(status);
    }
    return opened;
  }();
  return handle;
}

}  // namespace

std::string sha256_hex(std::string_view data) {
  std::array<unsigned char, 32> digest{};
  BCRYPT_HASH_HANDLE hash = nullptr;
  NTSTATUS status = BCryptCreateHash(algorithm(), &hash, nullptr, 0, nullptr, 0, 0);
  if (status != 0) fail_hash(status);
  status = BCryptHashData(hash, reinterpret_cast<PUCHAR>(const_cast<char*>(data.data())),
                          static_cast<ULONG>(data.size()), 0);
  if (status == 0) status = BCryptFinishHash(hash, digest.data(), static_cast<ULONG>(digest.size()), 0);
  BCryptDestroyHash(hash);
  if (status != 0) fail_hash(status);
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string hex;
  for (const unsigned char byte : digest) {
    hex += kDigits[byte >> 4];
    hex += kDigits[byte & 15];
  }
  return hex;
}

}  // namespace brindlo::platform
