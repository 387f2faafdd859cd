/*
 * Tells whether a C stream is connected to a terminal.
 */
#include <unistd.h>

#include "platform/terminal.h"

namespace bv {

bool openTerminal(std::FILE* f) { return ::isatty(::fileno(f)) == 1; }

}  // namespace bv
