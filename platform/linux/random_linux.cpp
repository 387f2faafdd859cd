/*
 * Fills a buffer from the kernel's random generator.
 */
#include <sys/random.h>

#include <cerrno>
#include <cstring>

#include "platform/random.h"

namespace bv {

Error secureRandom(void* buf, size_t n) {
  auto* p = static_cast<unsigned char*>(buf);
  while (n > 0) {
    ssize_t got = getrandom(p, n, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      return Error(std::string("secure random: ") + std::strerror(errno));
    }
    // getrandom may give fewer bytes than asked for, so the loop goes on with the rest.
    p += got;
    n -= static_cast<size_t>(got);
  }
  return {};
}

}  // namespace bv
