/*
 * Tells terminals from other streams, and switches the console's output to UTF-8.
 */
#include <io.h>
#include <windows.h>

#include "platform/terminal.h"

namespace bv {

bool openTerminal(std::FILE* f) {
  if (!::_isatty(::_fileno(f))) return false;
  ::SetConsoleOutputCP(CP_UTF8);
  return true;
}

}  // namespace bv
