// Whether an output stream is a person's terminal.
#pragma once

#include <cstdio>

namespace bv {

// Whether f writes to a terminal; when it does, it is readied for UTF-8 text.
bool openTerminal(std::FILE* f);

}  // namespace bv
