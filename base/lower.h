#pragma once

#include <string>
#include <string_view>

namespace bv {

// Unicode simple lower-casing of UTF-8 text; bytes that are not valid UTF-8 are kept as they are.
std::string lower(std::string_view s);

// Equal but for the case of ASCII letters (header names, host names, origins).
bool equalFoldASCII(std::string_view a, std::string_view b);

}  // namespace bv
