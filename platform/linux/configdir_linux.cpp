#include <cstdlib>

#include "platform/configdir.h"

namespace bv {

std::string userConfigDir() {
  // A relative XDG_CONFIG_HOME is invalid and ignored.
  if (const char* x = std::getenv("XDG_CONFIG_HOME"); x && *x == '/') return x;
  if (const char* home = std::getenv("HOME"); home && *home) return std::string(home) + "/.config";
  return "";
}

}  // namespace bv
