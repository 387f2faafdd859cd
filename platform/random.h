#pragma once

#include <cstddef>

#include "base/error.h"

namespace bv {

// Fills buf with bytes from the system's cryptographically secure source.
Error secureRandom(void* buf, size_t n);

}  // namespace bv
