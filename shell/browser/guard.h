// Who may talk to the browser host: loopback peers, its own Host and Origin, the run's secret.
#pragma once

#include <string>
#include <string_view>

namespace bv {

inline constexpr const char* kSessionCookie = "brimvale_session";

// Whether an address text is on loopback (127.0.0.0/8, ::1, or 127.x mapped into IPv6).
bool loopbackPeer(std::string_view addr);
// Whether a Host header names this host's own address ("127.0.0.1:PORT"), letter case aside.
bool ownHost(std::string_view host, int port);
// Whether an Origin header is absent (empty) or this host's own origin.
bool ownOrigin(std::string_view origin, int port);
// The value of cookie `name` in a Cookie header; empty when absent.
std::string cookieValue(std::string_view header, std::string_view name);

}  // namespace bv
