// A random 256-bit key per user, kept in the Secret Service, seals data with AES-256-GCM.
// Sealed form: "BVP1", a 12-byte nonce, the ciphertext, a 16-byte tag; the header is
// authenticated too.
#include <libsecret/secret.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <array>
#include <memory>
#include <mutex>

#include "platform/protect.h"
#include "platform/random.h"

namespace bv {
namespace {

constexpr std::string_view kMagic = "BVP1";
constexpr size_t kKeyBytes = 32, kNonceBytes = 12, kTagBytes = 16;
constexpr const char* kAppName = "com.brimvale.uploader";

using Key = std::array<unsigned char, kKeyBytes>;

// Wipes the key when it goes out of scope.
struct KeyHolder {
  Key bytes{};
  ~KeyHolder() { OPENSSL_cleanse(bytes.data(), bytes.size()); }
};

const SecretSchema* keySchema() {
  static const SecretSchema schema = {
      "com.brimvale.uploader.Key",
      SECRET_SCHEMA_NONE,
      {{"application", SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
      0,
      nullptr,
      nullptr,
      nullptr,
      nullptr,
      nullptr,
      nullptr,
      nullptr};
  return &schema;
}

struct GErrorFree {
  void operator()(GError* e) const { g_error_free(e); }
};
struct SecretFree {
  void operator()(gchar* p) const { secret_password_free(p); }
};
using GErrorPtr = std::unique_ptr<GError, GErrorFree>;
using SecretText = std::unique_ptr<gchar, SecretFree>;

Error keyStoreError(const char* what, GError* raw) {
  GErrorPtr e(raw);
  return Error(std::string("key store: ") + what + (e ? std::string(": ") + e->message : ""));
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// The key from its stored text: 64 lower-case hexadecimal digits.
bool decodeKey(const char* text, Key& key) {
  for (size_t i = 0; i < kKeyBytes; ++i) {
    int hi = hexValue(text[2 * i]);
    int lo = hi < 0 ? -1 : hexValue(text[2 * i + 1]);
    if (lo < 0) return false;
    key[i] = static_cast<unsigned char>(hi << 4 | lo);
  }
  return text[2 * kKeyBytes] == '\0';
}

// The stored key; found is false when none is stored or the stored text is not a key.
Error lookupKey(Key& key, bool& found) {
  GError* raw = nullptr;
  SecretText text(
      secret_password_lookup_sync(keySchema(), nullptr, &raw, "application", kAppName, nullptr));
  if (raw) return keyStoreError("lookup", raw);
  found = text && decodeKey(text.get(), key);
  return {};
}

Error storeNewKey(Key& key) {
  if (Error err = secureRandom(key.data(), key.size())) return err;
  static const char digits[] = "0123456789abcdef";
  std::array<char, 2 * kKeyBytes + 1> text{};
  for (size_t i = 0; i < kKeyBytes; ++i) {
    text[2 * i] = digits[key[i] >> 4];
    text[2 * i + 1] = digits[key[i] & 15];
  }
  GError* raw = nullptr;
  gboolean ok =
      secret_password_store_sync(keySchema(), SECRET_COLLECTION_DEFAULT, "Brimvale Uploader",
                                 text.data(), nullptr, &raw, "application", kAppName, nullptr);
  OPENSSL_cleanse(text.data(), text.size());
  if (!ok) return keyStoreError("store", raw);
  return {};
}

// One process makes the key at a time, so two first uses agree on it.
std::mutex keyMu;

Error userKey(Key& key, bool create) {
  std::lock_guard lk(keyMu);
  bool found = false;
  if (Error err = lookupKey(key, found)) return err;
  if (found) return {};
  if (!create) return Error("key store: no key");
  return storeNewKey(key);
}

struct CipherFree {
  void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};
using Cipher = std::unique_ptr<EVP_CIPHER_CTX, CipherFree>;

const unsigned char* bytes(std::string_view s) {
  return reinterpret_cast<const unsigned char*>(s.data());
}
unsigned char* bytes(std::string& s, size_t at) {
  return reinterpret_cast<unsigned char*>(s.data() + at);
}

Result<std::string> seal(const Key& key, const std::string& plain) {
  std::string out(kMagic);
  out.resize(kMagic.size() + kNonceBytes + plain.size() + kTagBytes);
  unsigned char* nonce = bytes(out, kMagic.size());
  if (Error err = secureRandom(nonce, kNonceBytes)) return err;
  Cipher c(EVP_CIPHER_CTX_new());
  int n = 0, fin = 0;
  bool ok = c && EVP_EncryptInit_ex(c.get(), EVP_aes_256_gcm(), nullptr, key.data(), nonce) == 1 &&
            EVP_EncryptUpdate(c.get(), nullptr, &n, bytes(kMagic), int(kMagic.size())) == 1 &&
            EVP_EncryptUpdate(c.get(), bytes(out, kMagic.size() + kNonceBytes), &n, bytes(plain),
                              int(plain.size())) == 1 &&
            EVP_EncryptFinal_ex(c.get(), bytes(out, kMagic.size() + kNonceBytes + n), &fin) == 1 &&
            EVP_CIPHER_CTX_ctrl(c.get(), EVP_CTRL_GCM_GET_TAG, int(kTagBytes),
                                bytes(out, out.size() - kTagBytes)) == 1;
  if (!ok) return Error("sealing failed");
  return out;
}

Result<std::string> open(const Key& key, const std::string& sealed) {
  const size_t head = kMagic.size() + kNonceBytes;
  if (sealed.size() < head + kTagBytes || sealed.compare(0, kMagic.size(), kMagic) != 0)
    return Error("not sealed data");
  std::string tag = sealed.substr(sealed.size() - kTagBytes);
  std::string_view body(sealed.data() + head, sealed.size() - head - kTagBytes);
  std::string plain(body.size(), '\0');
  Cipher c(EVP_CIPHER_CTX_new());
  int n = 0, fin = 0;
  bool ok = c &&
            EVP_DecryptInit_ex(c.get(), EVP_aes_256_gcm(), nullptr, key.data(),
                               bytes(sealed) + kMagic.size()) == 1 &&
            EVP_DecryptUpdate(c.get(), nullptr, &n, bytes(kMagic), int(kMagic.size())) == 1 &&
            EVP_DecryptUpdate(c.get(), bytes(plain, 0), &n, bytes(body), int(body.size())) == 1 &&
            EVP_CIPHER_CTX_ctrl(c.get(), EVP_CTRL_GCM_SET_TAG, int(kTagBytes), tag.data()) == 1 &&
            EVP_DecryptFinal_ex(c.get(), bytes(plain, 0) + n, &fin) == 1;
  if (!ok) {
    OPENSSL_cleanse(plain.data(), plain.size());
    return Error("sealed data does not open with this user's key");
  }
  return plain;
}

}  // namespace

Result<std::string> protect(const std::string& plain) {
  KeyHolder key;
  if (Error err = userKey(key.bytes, true)) return err;
  return seal(key.bytes, plain);
}

Result<std::string> unprotect(const std::string& sealed) {
  if (sealed.empty()) return Error("no protected data");
  KeyHolder key;
  if (Error err = userKey(key.bytes, false)) return err;
  return open(key.bytes, sealed);
}

}  // namespace bv
