#pragma once

#include <array>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

#include "platform/files.h"

// minisign signatures (Ed25519 over the BLAKE2b-512 hash of a file), checked
// with libgcrypt. Only the hashed form is accepted: a legacy signature over
// the raw file, an unknown algorithm or another key's id is refused.
namespace brindlo::minisign {

struct Refused : std::runtime_error {
  using std::runtime_error::runtime_error;
};

struct PublicKey {
  std::array<std::uint8_t, 8> id{};
  std::array<std::uint8_t, 32> key{};
};

// The text of a minisign.pub file, or only its base64 line. Throws Refused.
PublicKey parse_public_key(std::string_view text);

// Checks a .minisig file's text against the whole of the open `file` (read
// from its start, whatever its position), and the trusted comment's global
// signature. Returns the trusted comment only when both hold; otherwise
// throws Refused saying which part failed.
std::string verify_file(const platform::InputFile& file, std::string_view signature_text, const PublicKey& key);

}  // namespace brindlo::minisign
