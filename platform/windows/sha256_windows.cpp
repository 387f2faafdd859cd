/*
 * Computes SHA-256 with the system's CNG library. The algorithm provider is opened once, on first
 * use, and shared by later calls, while each call makes and destroys a hash object of its own.
 */
#include <windows.h>
#include <bcrypt.h>

#include "platform/sha256.h"

namespace bv {
namespace {

struct Provider {
  BCRYPT_ALG_HANDLE h = nullptr;
  Provider() { BCryptOpenAlgorithmProvider(&h, BCRYPT_SHA256_ALGORITHM, nullptr, 0); }
  ~Provider() {
    if (h) BCryptCloseAlgorithmProvider(h, 0);
  }
};

}  // namespace

std::array<uint8_t, 32> sha256(std::string_view data) {
  static const Provider sha;
  std::array<uint8_t, 32> out{};
  BCRYPT_HASH_HANDLE hash = nullptr;
  if (!sha.h || BCryptCreateHash(sha.h, &hash, nullptr, 0, nullptr, 0, 0) < 0) return out;
  const auto* p = reinterpret_cast<const unsigned char*>(data.data());
  size_t left = data.size();
  bool ok = true;
  while (ok && left > 0) {
    // The length parameter is 32 bits wide; feeding the data in pieces gives the same digest as
    // feeding it whole. Empty data skips the loop and goes straight to the finish.
    ULONG chunk = left > (1u << 30) ? (1u << 30) : static_cast<ULONG>(left);
    ok = BCryptHashData(hash, const_cast<PUCHAR>(p), chunk, 0) >= 0;
    p += chunk;
    left -= chunk;
  }
  if (ok) BCryptFinishHash(hash, out.data(), static_cast<ULONG>(out.size()), 0);
  BCryptDestroyHash(hash);
  return out;
}

}  // namespace bv
