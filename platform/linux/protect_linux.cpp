// A random 256-bit key per user, kept in the Secret Service, seals data with AES-256-GCM.
// Sealed form: "BVP1", a 12-byte nonce, the ciphertext, a 16-byte tag; the header is
// authenticated too.
#include <libsecret/secret.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <array>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/protect.h"
#include "platform/random.h"

namespace bv {
namespace {

constexpr std::string_view kMagic = "BVP1";
constexpr size_t kKeyBytes = kSealKeyBytes, kNonceBytes = 12, kTagBytes = 16;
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

template <class T>
struct GUnref {
  void operator()(T* p) const { g_object_unref(p); }
};
struct GErrorFree {
  void operator()(GError* e) const { g_error_free(e); }
};
struct ValueFree {
  void operator()(SecretValue* v) const { secret_value_unref(v); }
};
struct TableFree {
  void operator()(GHashTable* t) const { g_hash_table_unref(t); }
};
struct ListFree {
  void operator()(GList* l) const { g_list_free_full(l, g_object_unref); }
};
using GErrorPtr = std::unique_ptr<GError, GErrorFree>;

// No call to the key store waits longer than this; one that does reads as no service.
constexpr auto kLimit = std::chrono::seconds(10);

// A cancellable that cancels itself when the limit passes.
class TimeLimit {
 public:
  TimeLimit() : c_(g_cancellable_new()) {
    timer_ = std::thread([this] {
      std::unique_lock lk(mu_);
      if (!cv_.wait_for(lk, kLimit, [this] { return done_; })) g_cancellable_cancel(c_);
    });
  }
  ~TimeLimit() {
    {
      std::lock_guard lk(mu_);
      done_ = true;
    }
    cv_.notify_all();
    timer_.join();
    g_object_unref(c_);
  }
  TimeLimit(const TimeLimit&) = delete;
  TimeLimit& operator=(const TimeLimit&) = delete;
  GCancellable* get() const { return c_; }

 private:
  GCancellable* c_;
  std::mutex mu_;
  std::condition_variable cv_;
  bool done_ = false;
  std::thread timer_;
};

// Whether a failed call means there is no service to ask: no bus, a connection gone, no
// answer within the limit, or nobody owns or can start the service's name.
bool noService(const GError* e) {
  if (e->domain == G_IO_ERROR) return e->code != G_IO_ERROR_DBUS_ERROR;
  if (e->domain != G_DBUS_ERROR) return false;
  switch (e->code) {
    case G_DBUS_ERROR_SERVICE_UNKNOWN:
    case G_DBUS_ERROR_NAME_HAS_NO_OWNER:
    case G_DBUS_ERROR_NO_REPLY:
    case G_DBUS_ERROR_TIMEOUT:
    case G_DBUS_ERROR_TIMED_OUT:
    case G_DBUS_ERROR_NO_SERVER:
    case G_DBUS_ERROR_DISCONNECTED:
    case G_DBUS_ERROR_SPAWN_EXEC_FAILED:
    case G_DBUS_ERROR_SPAWN_FAILED:
    case G_DBUS_ERROR_SPAWN_CHILD_EXITED:
    case G_DBUS_ERROR_SPAWN_SERVICE_NOT_FOUND: return true;
    default: return false;
  }
}

// What a failed call means: no service, locked, or refused.
Error keyStoreError(const char* what, GError* raw) {
  GErrorPtr e(raw);
  std::string detail = std::string("key store ") + what;
  if (!e) return wrap(errKeyStoreRefused, detail);
  detail += std::string(" (") + e->message + ")";
  if (e->domain == SECRET_ERROR && e->code == SECRET_ERROR_IS_LOCKED)
    return wrap(errKeyStoreLocked, detail);
  return wrap(noService(e.get()) ? errKeyStoreMissing : errKeyStoreRefused, detail);
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// The key from its stored text: 64 lower-case hexadecimal digits.
bool decodeKey(const char* text, size_t size, Key& key) {
  if (size != 2 * kKeyBytes) return false;
  for (size_t i = 0; i < kKeyBytes; ++i) {
    int hi = hexValue(text[2 * i]);
    int lo = hi < 0 ? -1 : hexValue(text[2 * i + 1]);
    if (lo < 0) return false;
    key[i] = static_cast<unsigned char>(hi << 4 | lo);
  }
  return true;
}

// The service, and the attributes the key is stored under.
struct Store {
  std::unique_ptr<SecretService, GUnref<SecretService>> service;
  std::unique_ptr<GHashTable, TableFree> attributes{
      secret_attributes_build(keySchema(), "application", kAppName, nullptr)};
};

Error connect(Store& s, const TimeLimit& limit) {
  GError* raw = nullptr;
  s.service.reset(secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, limit.get(), &raw));
  if (!s.service) return keyStoreError("connect", raw);
  return {};
}

// The stored key; found is false when none is stored or the stored text is not a key. A
// locked key is an error: opening it would ask the user.
Error lookupKey(Store& s, const TimeLimit& limit, Key& key, bool& found) {
  GError* raw = nullptr;
  std::unique_ptr<GList, ListFree> items(
      secret_service_search_sync(s.service.get(), keySchema(), s.attributes.get(),
                                 SECRET_SEARCH_LOAD_SECRETS, limit.get(), &raw));
  if (raw) return keyStoreError("lookup", raw);
  found = false;
  if (!items) return {};
  auto* item = static_cast<SecretItem*>(items->data);
  if (secret_item_get_locked(item)) return wrap(errKeyStoreLocked, "key store lookup");
  std::unique_ptr<SecretValue, ValueFree> value(secret_item_get_secret(item));
  if (!value) return {};
  gsize size = 0;
  const gchar* text = secret_value_get(value.get(), &size);
  found = decodeKey(text, size, key);
  return {};
}

// Whether the collection new keys go to can be used without asking the user; a locked one
// may also hide a stored key, since searching without unlocking skips locked items.
Error defaultCollectionOpen(Store& s, const TimeLimit& limit) {
  GError* raw = nullptr;
  std::unique_ptr<SecretCollection, GUnref<SecretCollection>> collection(
      secret_collection_for_alias_sync(s.service.get(), SECRET_COLLECTION_DEFAULT,
                                       SECRET_COLLECTION_NONE, limit.get(), &raw));
  if (raw) return keyStoreError("collection", raw);
  // Without a default collection, making one would ask the user too.
  if (!collection || secret_collection_get_locked(collection.get()))
    return wrap(errKeyStoreLocked, "key store collection");
  return {};
}

Error storeNewKey(Store& s, const TimeLimit& limit, Key& key) {
  GError* raw = nullptr;
  if (Error err = secureRandom(key.data(), key.size())) return err;
  static const char digits[] = "0123456789abcdef";
  std::array<char, 2 * kKeyBytes + 1> text{};
  for (size_t i = 0; i < kKeyBytes; ++i) {
    text[2 * i] = digits[key[i] >> 4];
    text[2 * i + 1] = digits[key[i] & 15];
  }
  std::unique_ptr<SecretValue, ValueFree> value(
      secret_value_new(text.data(), 2 * kKeyBytes, "text/plain"));
  OPENSSL_cleanse(text.data(), text.size());
  gboolean ok = secret_service_store_sync(s.service.get(), keySchema(), s.attributes.get(),
                                          SECRET_COLLECTION_DEFAULT, "Brimvale Uploader",
                                          value.get(), limit.get(), &raw);
  if (!ok) return keyStoreError("store", raw);
  return {};
}

// One process makes the key at a time, so two first uses agree on it.
std::mutex keyMu;

Error userKey(Key& key, bool create) {
  std::lock_guard lk(keyMu);
  TimeLimit limit;
  Store s;
  if (Error err = connect(s, limit)) return err;
  bool found = false;
  if (Error err = lookupKey(s, limit, key, found)) return err;
  if (found) return {};
  if (Error err = defaultCollectionOpen(s, limit)) return err;
  if (!create) return Error("key store: no key");
  return storeNewKey(s, limit, key);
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

Result<std::string> sealWithKey(std::string_view key, const std::string& plain) {
  if (key.size() != kKeyBytes) return Error("not a sealing key");
  KeyHolder k;
  std::copy(key.begin(), key.end(), k.bytes.begin());
  return seal(k.bytes, plain);
}

Result<std::string> openWithKey(std::string_view key, const std::string& sealed) {
  if (key.size() != kKeyBytes) return Error("not a sealing key");
  KeyHolder k;
  std::copy(key.begin(), key.end(), k.bytes.begin());
  return open(k.bytes, sealed);
}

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
