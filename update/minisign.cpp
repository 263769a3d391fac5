/*
 * Decides whether a file was signed with the secret half of a given minisign key. The key text and
 * the signature text are split into lines and decoded by one strict base64 reader. verify_file
 * then checks two signatures in turn: one over the file's hash, and one over that signature joined
 * with the trusted comment. A failed check is thrown as Refused, so the comment is returned only
 * once both have passed. Nothing is kept between calls.
 */
#include "update/minisign.h"

#include <gcrypt.h>

#include <cstring>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "platform/gcrypt_setup.h"

namespace brindlo::minisign {
namespace {

constexpr std::size_t kKeyIdSize = 8;
constexpr std::size_t kKeySize = 32;
constexpr std::size_t kSignatureSize = 64;
constexpr std::size_t kHashSize = 64;
constexpr std::string_view kUntrusted = "untrusted comment:";
// The final space belongs to the prefix: what follows it is exactly the text that the global
// signature covers.
constexpr std::string_view kTrusted = "trusted comment: ";

using Bytes = std::vector<std::uint8_t>;

int base64_value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

// Strict: the whole text is base64 with its padding, nothing else.
std::optional<Bytes> base64_decode(std::string_view text) {
  // Base64 comes in groups of four characters, so any other length is refused, as is empty text.
  if (text.empty() || text.size() % 4 != 0) return std::nullopt;
  Bytes out;
  out.reserve(text.size() / 4 * 3);
  for (std::size_t i = 0; i < text.size(); i += 4) {
    int v[4];
    int padding = 0;
    for (std::size_t j = 0; j < 4; ++j) {
      const char c = text[i + j];
      // Padding counts only as the third or fourth character of the last group; the next test
      // refuses a character after it, as in "TW=E".
      if (c == '=' && i + 4 == text.size() && j >= 2) {
        v[j] = 0;
        ++padding;
        continue;
      }
      if (padding > 0) return std::nullopt;
      v[j] = base64_value(c);
      if (v[j] < 0) return std::nullopt;
    }
    // Four 6-bit values make 24 bits. "TWE=" gives 19, 22, 4 and 0, which is 0x4D6100; its one
    // padding character drops the last byte, leaving 0x4D 0x61.
    const auto triple = static_cast<std::uint32_t>((v[0] << 18) | (v[1] << 12) | (v[2] << 6) | v[3]);
    out.push_back(static_cast<std::uint8_t>(triple >> 16));
    if (padding < 2) out.push_back(static_cast<std::uint8_t>((triple >> 8) & 0xff));
    if (padding < 1) out.push_back(static_cast<std::uint8_t>(triple & 0xff));
  }
  return out;
}

// The lines are views into `text`, which must outlive them. Empty lines are kept, but a final
// newline adds none: "a\r\n\nb\n" gives "a", "" and "b".
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

// Owns one libgcrypt expression and releases it on every way out, also when a later build in the
// same function fails.
struct Sexp {
  gcry_sexp_t value = nullptr;
  Sexp() = default;
  Sexp(const Sexp&) = delete;
  Sexp& operator=(const Sexp&) = delete;
  ~Sexp() { gcry_sexp_release(value); }
};

bool ed25519_verify(const PublicKey& key, const std::uint8_t* signature, const std::uint8_t* message,
                    std::size_t message_size) {
  Sexp public_key, sig, data;
  // Each `%b` takes an int length and then a pointer. The 64-byte signature goes in as two halves
  // of 32 bytes, r and s.
  if (gcry_sexp_build(&public_key.value, nullptr, "(public-key (ecc (curve Ed25519) (flags eddsa) (q %b)))",
                      static_cast<int>(kKeySize), key.key.data()) != 0 ||
      gcry_sexp_build(&sig.value, nullptr, "(sig-val (eddsa (r %b) (s %b)))", static_cast<int>(kSignatureSize / 2),
                      signature, static_cast<int>(kSignatureSize / 2), signature + kSignatureSize / 2) != 0 ||
      gcry_sexp_build(&data.value, nullptr, "(data (flags eddsa) (hash-algo sha512) (value %b))",
                      static_cast<int>(message_size), message) != 0) {
    throw Refused("cannot set up the signature check");
  }
  // Zero means that the signature holds; a mismatch and any other libgcrypt error both count as
  // not verified.
  return gcry_pk_verify(sig.value, data.value, public_key.value) == 0;
}

std::array<std::uint8_t, kHashSize> blake2b_of_file(const platform::InputFile& file) {
  gcry_md_hd_t md = nullptr;
  if (gcry_md_open(&md, GCRY_MD_BLAKE2B_512, 0) != 0) throw Refused("cannot start the installer's hash");
  // Closes the hash handle on return and also when a failed read throws below.
  struct Close {
    gcry_md_hd_t md;
    ~Close() { gcry_md_close(md); }
  } closer{md};
  std::vector<char> buffer(256UL * 1024);
  std::uint64_t offset = 0;
  for (;;) {
    std::size_t n = 0;
    try {
      n = file.read_at(offset, buffer.data(), buffer.size());
    } catch (const std::system_error& error) {
      // A failed read must end the check, since stopping the loop there would hash only part of
      // the installer.
      throw Refused("cannot read the installer: " + error.code().message());
    }
    if (n == 0) break;
    gcry_md_write(md, buffer.data(), n);
    offset += n;
  }
  std::array<std::uint8_t, kHashSize> hash{};
  std::memcpy(hash.data(), gcry_md_read(md, GCRY_MD_BLAKE2B_512), kHashSize);
  return hash;
}

}  // namespace

PublicKey parse_public_key(std::string_view text) {
  std::optional<std::string_view> encoded;
  for (const std::string_view line : lines_of(text)) {
    if (line.empty() || line.starts_with(kUntrusted)) continue;
    // One line may remain after blank and comment lines are skipped; with two it would be unclear
    // which is the key.
    if (encoded) throw Refused("the update key is not a minisign public key");
    encoded = line;
  }
  const auto raw = encoded ? base64_decode(*encoded) : std::nullopt;
  // The decoded line is the two letters "Ed", the 8-byte id and the 32-byte key, 42 bytes in all.
  if (!raw || raw->size() != 2 + kKeyIdSize + kKeySize || (*raw)[0] != 'E' || (*raw)[1] != 'd') {
    throw Refused("the update key is not a minisign public key");
  }
  PublicKey key;
  std::memcpy(key.id.data(), raw->data() + 2, kKeyIdSize);
  std::memcpy(key.key.data(), raw->data() + 2 + kKeyIdSize, kKeySize);
  return key;
}

std::string verify_file(const platform::InputFile& file, std::string_view signature_text, const PublicKey& key) {
  // libgcrypt has to be initialised before the hash and signature calls below.
  platform::set_up_gcrypt();
  const auto lines = lines_of(signature_text);
  // untrusted comment, signature, trusted comment, global signature
  if (lines.size() < 4 || !lines[0].starts_with(kUntrusted) || !lines[2].starts_with(kTrusted)) {
    throw Refused("the signature file is malformed");
  }
  for (std::size_t i = 4; i < lines.size(); ++i) {
    if (!lines[i].empty()) throw Refused("the signature file is malformed");
  }
  const auto signature = base64_decode(lines[1]);
  if (!signature || signature->size() != 2 + kKeyIdSize + kSignatureSize) {
    throw Refused("the signature file is malformed");
  }
  const char algorithm[2] = {static_cast<char>((*signature)[0]), static_cast<char>((*signature)[1])};
  // The case of the second letter tells the forms apart: "Ed" signs the raw file, "ED" its hash.
  // Only the latter fits the hash computed below.
  if (algorithm[0] == 'E' && algorithm[1] == 'd') throw Refused("legacy signatures are not accepted");
  if (algorithm[0] != 'E' || algorithm[1] != 'D') throw Refused("unknown signature algorithm");
  // The id only tells which key was meant, and gives a clearer refusal; the proof is the signature
  // check itself.
  if (std::memcmp(signature->data() + 2, key.id.data(), kKeyIdSize) != 0) {
    throw Refused("the installer is signed with another key");
  }
  const std::uint8_t* file_signature = signature->data() + 2 + kKeyIdSize;

  // Reading the whole file is the slow step, so it comes after the cheap format and key checks.
  const auto hash = blake2b_of_file(file);
  if (!ed25519_verify(key, file_signature, hash.data(), hash.size())) {
    throw Refused("the installer does not match its signature");
  }

  const auto global = base64_decode(lines[3]);
  if (!global || global->size() != kSignatureSize) throw Refused("the signature file is malformed");
  const std::string_view comment = lines[2].substr(kTrusted.size());
  // The second signature covers the 64 raw bytes of the first one, then the comment without its
  // prefix. That binds the comment to this file: one copied from another signature file would not
  // verify.
  Bytes signed_part(file_signature, file_signature + kSignatureSize);
  signed_part.insert(signed_part.end(), comment.begin(), comment.end());
  if (!ed25519_verify(key, global->data(), signed_part.data(), signed_part.size())) {
    throw Refused("the trusted comment does not match its signature");
  }
  return std::string(comment);
}

}  // namespace brindlo::minisign
