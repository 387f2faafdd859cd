// Options of network sockets.
#pragma once

#include <cstdint>

namespace bv {

// For a listening socket before it binds: the address can be taken again at once while
// connections closed earlier wait out their time, but a second listener on an address that
// is still listened on fails with "address already in use".
void setListenerOptions(std::uintptr_t sock);

}  // namespace bv
