#include "shell/browser/guard.h"

#include "base/lower.h"

namespace bv {

bool ownOrigin(std::string_view origin, int port) {
  return origin.empty() || equalFoldASCII(origin, "http://127.0.0.1:" + std::to_string(port));
}

std::string cookieValue(std::string_view header, std::string_view name) {
  while (!header.empty()) {
    size_t end = header.find(';');
    std::string_view part = header.substr(0, end);
    header = end == std::string_view::npos ? std::string_view() : header.substr(end + 1);
    while (!part.empty() && part.front() == ' ') part.remove_prefix(1);
    size_t eq = part.find('=');
    if (eq != std::string_view::npos && part.substr(0, eq) == name)
      return std::string(part.substr(eq + 1));
  }
  return "";
}

}  // namespace bv
