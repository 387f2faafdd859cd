// Opening an address in the user's default browser.
#pragma once

#include <string>

#include "base/error.h"

namespace bv {

// Hands url to the desktop's opener (xdg-open), run directly, never through a shell, and
// without waiting for it; an error when there is none.
Error openInBrowser(const std::string& url);

}  // namespace bv
