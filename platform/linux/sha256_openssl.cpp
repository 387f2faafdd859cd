/*
 * Computes a SHA-256 digest with one call to OpenSSL, as 32 raw bytes.
 */
#include <openssl/sha.h>

#include "platform/sha256.h"

namespace bv {

std::array<uint8_t, 32> sha256(std::string_view data) {
  std::array<uint8_t, 32> out{};
  SHA256(reinterpret_cast<const unsigned char*>(data.data()), data.size(), out.data());
  return out;
}

}  // namespace bv
