// The user's private runtime folder. Linux: XDG_RUNTIME_DIR when it is this user's alone, else
// /tmp/brimvale-UID made 0700; empty when neither is safe. Windows: none (empty).
#pragma once

#include <string>

namespace bv {

std::string privateRuntimeFolder();

}  // namespace bv
