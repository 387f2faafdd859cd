/*
 * Adjusts listening sockets and can abort one of this process's TCP connections known only by its
 * two ports. For that it walks the descriptor table, compares the ports of each socket it meets,
 * and puts /dev/null in the place of the first match.
 */
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include "platform/sockets.h"

namespace bv {

// SO_REUSEADDR on Linux never lets two sockets listen on one address; SO_REUSEPORT would.
void setListenerOptions(std::uintptr_t sock) {
  int yes = 1;
  ::setsockopt(static_cast<int>(sock), SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
}

// Calling listen again on a socket that already listens only changes its backlog.
void widenBacklog(std::uintptr_t sock) { ::listen(static_cast<int>(sock), SOMAXCONN); }

namespace {

int portOf(const sockaddr_storage& a) {
  if (a.ss_family == AF_INET) return ntohs(reinterpret_cast<const sockaddr_in&>(a).sin_port);
  if (a.ss_family == AF_INET6) return ntohs(reinterpret_cast<const sockaddr_in6&>(a).sin6_port);
  return -1;
}

bool connects(int fd, int localPort, int peerPort) {
  sockaddr_storage local{}, peer{};
  socklen_t n = sizeof local, m = sizeof peer;
  // Fails for closed numbers and for descriptors that are not sockets, so the scan passes over
  // them.
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &n) != 0) return false;
  if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &m) != 0) return false;
  return portOf(local) == localPort && portOf(peer) == peerPort;
}

}  // namespace

bool resetConnection(int localPort, int peerPort) {
  rlimit lim{};
  int most =
      ::getrlimit(RLIMIT_NOFILE, &lim) == 0 && lim.rlim_cur < 65536 ? int(lim.rlim_cur) : 65536;
  for (int fd = 0; fd < most; ++fd) {
    if (!connects(fd, localPort, peerPort)) continue;
    linger now{1, 0};  // closing sends a reset, not an orderly end
    ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &now, sizeof now);
    // The number stays taken, so a later close or read by the connection's owner cannot hit an
    // unrelated file that got the same number.
    int nowhere = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    if (nowhere < 0) return false;
    bool done = ::dup2(nowhere, fd) == fd;  // closes the socket in the same step
    ::close(nowhere);
    return done;
  }
  return false;
}

}  // namespace bv
