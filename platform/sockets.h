// Options of network sockets.
#pragma once

#include <cstdint>

namespace bv {

// For a listening socket before it binds: the address can be taken again at once while
// connections closed earlier wait out their time, but a second listener on an address that
// is still listened on fails with "address already in use".
void setListenerOptions(std::uintptr_t sock);

// For a socket that listens already: room for as many waiting connections as the system allows
// (where it can be changed after listen()).
void widenBacklog(std::uintptr_t sock);

// Resets this process's TCP connection between localPort and peerPort: the peer sees
// "connection reset", and the descriptor stays open but leads nowhere, so the code that owns
// it fails on its next use instead of touching another file. False when none was found.
bool resetConnection(int localPort, int peerPort);

}  // namespace bv
