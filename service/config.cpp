/*
 * Settles the program's two base addresses: a value from the environment wins when it passes
 * validation, otherwise the setting compiled in is used. Validation looks only at the text and
 * contacts nothing. A value that fails is passed over silently, so addressSettingsError applies
 * the same check separately to tell why it had no effect.
 */
#include "service/config.h"

#include <cstdlib>

namespace bv {
namespace {

bool hostChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.';
}

bool validPort(const std::string& s) {
  if (s.empty() || s.size() > 5) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  // At most five digits reach stoi, so it can neither throw nor overflow: 99999 parses and fails
  // the range, 00080 passes as 80.
  return std::stoi(s) >= 1 && std::stoi(s) <= 65535;
}

// host[:port], where host is a name, an IPv4 address or a bracketed IPv6 address.
bool validAuthority(const std::string& a) {
  std::string host = a, port;
  if (!a.empty() && a[0] == '[') {
    size_t close = a.find(']');
    if (close == std::string::npos || close == 1) return false;
    for (size_t i = 1; i < close; ++i) {
      char c = a[i];
      bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
      if (!hex && c != ':' && c != '.') return false;
    }
    // For [::1]:8080 the bracket closes at index 4 and rest is :8080; after the bracket, only a
    // colon with a valid port is accepted.
    std::string rest = a.substr(close + 1);
    if (rest.empty()) return true;
    return rest[0] == ':' && validPort(rest.substr(1));
  }
  size_t colon = a.find(':');
  // The first colon splits, so a second one lands in port and fails its digit check; a bare
  // trailing colon fails as an empty port.
  if (colon != std::string::npos) host = a.substr(0, colon), port = a.substr(colon + 1);
  if (host.empty() || host.front() == '.' || host.front() == '-') return false;
  for (char c : host)
    if (!hostChar(c)) return false;
  return colon == std::string::npos || validPort(port);
}

// The environment's value of name when it is set and valid, else fallback.
std::string fromEnvironment(const char* name, const char* fallback) {
  const char* v = std::getenv(name);
  if (v && *v && validBaseAddress(v)) return v;
  return fallback;
}

Error checkVariable(const char* name) {
  const char* v = std::getenv(name);
  if (!v || !*v || validBaseAddress(v)) return {};
  // The value itself is left out: it could carry a password.
  return Error(std::string(name) +
               " must be a scheme and host like https://example.com, without a trailing slash");
}

}  // namespace

bool validBaseAddress(const std::string& text) {
  for (const char* scheme : {"http://", "https://"}) {
    std::string s(scheme);
    // The match is case-sensitive, and a slash after the host fails in validAuthority.
    if (text.compare(0, s.size(), s) == 0) return validAuthority(text.substr(s.size()));
  }
  return false;
}

std::string apiBase() { return fromEnvironment("BRIMVALE_API_BASE", BRIMVALE_API_BASE); }
std::string siteBase() { return fromEnvironment("BRIMVALE_SITE_BASE", BRIMVALE_SITE_BASE); }

Error addressSettingsError() {
  if (Error err = checkVariable("BRIMVALE_API_BASE")) return err;
  return checkVariable("BRIMVALE_SITE_BASE");
}

}  // namespace bv
