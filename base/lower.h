#pragma once

#include <string>
#include <string_view>

namespace bv {

// Unicode simple lower-casing of UTF-8 text; bytes that are not valid UTF-8 are kept as they are.
std::string lower(std::string_view s);

}  // namespace bv
