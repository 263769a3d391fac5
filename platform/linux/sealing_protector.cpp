#include <gcrypt.h>
#include <glib.h>

#include <future>
#include <mutex>
#include <vector>

#include "platform/gcrypt_setup.h"
#include "platform/linux/secret_store.h"

namespace brindlo::platform {
namespace {

// Neither a cookie name nor a token can hold ':', so no plain value a
// user's file may carry starts like this. Form 2 binds each value to its
// purpose (authenticated data); form 1 did not and is only read.
constexpr std::string_view kPrefix = "brindlo-sealed:2:";
constexpr std::string_view kEarlierPrefix = "brindlo-sealed:1:";
static_assert(kPrefix.size() == kEarlierPrefix.size());
constexpr size_t kKeySize = 32;
constexpr size_t kNonceSize = 12;
constexpr size_t kTagSize = 16;

// A key in memory that is wiped when it goes.
struct Key {
  std::vector<unsigned char> bytes;
  explicit Key(std::vector<unsigned char> b) : bytes(std::move(b)) {}
  Key(const Key&) = default;
  Key& operator=(const Key&) = default;
  ~Key() { wipe(); }
  void wipe() {
    for (auto& byte : bytes) *static_cast<volatile unsigned char*>(&byte) = 0;
  }
};

std::string base64(const unsigned char* data, size_t size) {
  gchar* text = g_base64_encode(data, size);
  std::string out = text;
  g_free(text);
  return out;
}

std::optional<std::vector<unsigned char>> unbase64(std::string_view text) {
  // g_base64_decode gives garbage rather than an error for text outside the
  // alphabet, so the alphabet is checked first.
  for (const char c : text) {
    if (!g_ascii_isalnum(c) && c != '+' && c != '/' && c != '=') return std::nullopt;
  }
  gsize size = 0;
  guchar* data = g_base64_decode(std::string(text).c_str(), &size);
  std::vector<unsigned char> out(data, data + size);
  g_free(data);
  return out;
}

std::optional<Key> key_from_text(const std::string& text) {
  auto bytes = unbase64(text);
  if (!bytes || bytes->size() != kKeySize) return std::nullopt;
  return Key(std::move(*bytes));
}

// One cipher handle for one seal or open.
class Cipher {
 public:
  // `bound` is authenticated with the value but not part of it.
  Cipher(const Key& key, const unsigned char* nonce, std::string_view bound) {
    ok_ = gcry_cipher_open(&handle_, GCRY_CIPHER_CHACHA20, GCRY_CIPHER_MODE_POLY1305, 0) == 0 &&
          gcry_cipher_setkey(handle_, key.bytes.data(), key.bytes.size()) == 0 &&
          gcry_cipher_setiv(handle_, nonce, kNonceSize) == 0 &&
          (bound.empty() || gcry_cipher_authenticate(handle_, bound.data(), bound.size()) == 0);
  }
  Cipher(const Cipher&) = delete;
  Cipher& operator=(const Cipher&) = delete;
  ~Cipher() {
    if (handle_ != nullptr) gcry_cipher_close(handle_);
  }
  bool ok() const { return ok_; }
  gcry_cipher_hd_t get() const { return handle_; }

 private:
  gcry_cipher_hd_t handle_ = nullptr;
  bool ok_ = false;
};

class SealingProtector final : public SecretProtector {
 public:
  explicit SealingProtector(SecretServiceStore& store) : store_(store) { set_up_gcrypt(); }

  std::optional<std::string> protect(std::string_view plain, std::string_view purpose) override {
    const auto key = key_for(true);
    if (!key) return std::nullopt;
    std::vector<unsigned char> sealed(kNonceSize + plain.size() + kTagSize);
    gcry_randomize(sealed.data(), kNonceSize, GCRY_STRONG_RANDOM);
    Cipher cipher(*key, sealed.data(), bound_to(purpose));
    unsigned char* body = sealed.data() + kNonceSize;
    if (!cipher.ok() || gcry_cipher_final(cipher.get()) != 0 ||
        gcry_cipher_encrypt(cipher.get(), body, plain.size(), plain.data(), plain.size()) != 0 ||
        gcry_cipher_gettag(cipher.get(), body + plain.size(), kTagSize) != 0) {
      return std::nullopt;
    }
    return std::string(kPrefix) + base64(sealed.data(), sealed.size());
  }

  std::optional<std::string> unprotect(std::string_view stored, std::string_view purpose) override {
    const bool current = is_protected(stored);
    if (!current && !stored.starts_with(kEarlierPrefix)) return std::string(stored);
    const auto sealed = unbase64(stored.substr(kPrefix.size()));
    if (!sealed || sealed->size() < kNonceSize + kTagSize) return std::nullopt;
    const auto key = key_for(false);
    if (!key) return std::nullopt;
    const size_t size = sealed->size() - kNonceSize - kTagSize;
    std::string plain(size, '\0');
    Cipher cipher(*key, sealed->data(), current ? bound_to(purpose) : std::string());
    const unsigned char* body = sealed->data() + kNonceSize;
    if (!cipher.ok() || gcry_cipher_final(cipher.get()) != 0 ||
        gcry_cipher_decrypt(cipher.get(), plain.data(), size, body, size) != 0 ||
        gcry_cipher_checktag(cipher.get(), body + size, kTagSize) != 0) {
      for (auto& c : plain) *static_cast<volatile char*>(&c) = 0;
      return std::nullopt;
    }
    return plain;
  }

  bool is_protected(std::string_view stored) const override { return stored.starts_with(kPrefix); }

 private:
  // What a value is bound to: the form and the purpose, so neither can be
  // swapped without the tag failing.
  static std::string bound_to(std::string_view purpose) { return std::string(kPrefix) + std::string(purpose); }

  // The key from the store, made there the first time one is needed for
  // sealing. One thread at a time asks the store; the others wait for its
  // answer without holding a lock.
  std::optional<Key> key_for(bool create) {
    std::promise<std::optional<Key>> promise;
    std::shared_future<std::optional<Key>> answer;
    bool asking = false;
    {
      std::lock_guard lock(mutex_);
      if (key_) return key_;
      if (!loading_.valid()) {
        loading_ = promise.get_future().share();
        asking = true;
      }
      answer = loading_;
    }
    if (!asking) {
      auto key = answer.get();
      // The other asker only read; this one may need the key made.
      if (key || !create) return key;
      return key_for(create);
    }
    std::optional<Key> key = load(create);
    {
      std::lock_guard lock(mutex_);
      key_ = key;
      loading_ = {};
    }
    promise.set_value(key);
    return key;
  }

  std::optional<Key> load(bool create) {
    const auto found = store_.lookup(kSealingKeyService, kSealingKeyEntry);
    // A store that cannot say for sure (locked, say) may hide the key: a new
    // one in its place would make everything it sealed unreadable.
    if (!found.reached) return std::nullopt;
    // An entry that is not a key of ours is never replaced either.
    if (found.secret) return key_from_text(*found.secret);
    if (!create) return std::nullopt;
    std::vector<unsigned char> bytes(kKeySize);
    gcry_randomize(bytes.data(), bytes.size(), GCRY_VERY_STRONG_RANDOM);
    Key fresh(std::move(bytes));
    std::string text = base64(fresh.bytes.data(), fresh.bytes.size());
    const bool stored = store_.add(kSealingKeyService, kSealingKeyEntry, text);
    for (auto& c : text) *static_cast<volatile char*>(&c) = 0;
    if (!stored) return std::nullopt;
    return fresh;
  }

  SecretServiceStore& store_;
  std::mutex mutex_;
  std::optional<Key> key_;
  std::shared_future<std::optional<Key>> loading_;
};

}  // namespace

std::unique_ptr<SecretProtector> make_sealing_protector(SecretServiceStore& store) {
  return std::make_unique<SealingProtector>(store);
}

}  // namespace brindlo::platform
