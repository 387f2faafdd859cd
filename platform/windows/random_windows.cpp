/*
 * Fills a buffer from the system's preferred random generator, in pieces of at most 1 GiB because
 * the call takes a 32-bit length. After an error the buffer may be partly filled.
 */
#include <windows.h>
#include <bcrypt.h>

#include "platform/random.h"

namespace bv {

Error secureRandom(void* buf, size_t n) {
  auto* p = static_cast<unsigned char*>(buf);
  while (n > 0) {
    ULONG chunk = n > (1u << 30) ? (1u << 30) : static_cast<ULONG>(n);
    NTSTATUS st = BCryptGenRandom(nullptr, p, chunk, BCRYPT_USE_SYSTEM_PREFERRED_RNG);
    if (st < 0) return Error("secure random: BCryptGenRandom failed (" + std::to_string(st) + ")");
    p += chunk;
    n -= chunk;
  }
  return {};
}

}  // namespace bv
