/*
 * Gives an empty string as the private runtime folder on Windows.
 */
#include "shell/runtime_folder.h"

namespace bv {

std::string privateRuntimeFolder() { return ""; }

}  // namespace bv
