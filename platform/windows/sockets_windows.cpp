#include <winsock2.h>

#include "platform/sockets.h"

namespace bv {

// Windows binds over a closed connection's address anyway; SO_EXCLUSIVEADDRUSE keeps other
// sockets off an address while it is listened on (SO_REUSEADDR would let them share it).
void setListenerOptions(std::uintptr_t sock) {
  BOOL yes = TRUE;
  ::setsockopt(static_cast<SOCKET>(sock), SOL_SOCKET, SO_EXCLUSIVEADDRUSE,
               reinterpret_cast<const char*>(&yes), sizeof yes);
}

// Winsock keeps the first backlog of a socket.
void widenBacklog(std::uintptr_t) {}

}  // namespace bv
