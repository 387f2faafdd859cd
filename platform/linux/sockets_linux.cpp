#include <sys/socket.h>

#include "platform/sockets.h"

namespace bv {

// SO_REUSEADDR on Linux never lets two sockets listen on one address; SO_REUSEPORT would.
void setListenerOptions(std::uintptr_t sock) {
  int yes = 1;
  ::setsockopt(static_cast<int>(sock), SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
}

}  // namespace bv
