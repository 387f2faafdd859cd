// Who may talk to the browser host beyond the loopback server's checks: its own Origin and the
// run's secret.
#pragma once

#include <string>
#include <string_view>

namespace bv {

inline constexpr const char* kSessionCookie = "brimvale_session";

// Whether an Origin header is absent (empty) or this host's own origin.
bool ownOrigin(std::string_view origin, int port);
// The value of cookie `name` in a Cookie header; empty when absent.
std::string cookieValue(std::string_view header, std::string_view name);

}  // namespace bv
