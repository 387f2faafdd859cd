// Identifiers, secrets and their hashes.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace bv::dev {

// Lower-case hexadecimal of n bytes from the system's secure random source; empty when the
// source fails.
std::string randomHex(size_t n);

// A version-4 UUID in its usual text form; empty when the random source fails.
std::string newUUID();

// Lower-case hexadecimal SHA-256 of the bytes.
std::string sha256Hex(std::string_view data);

// Equal texts, compared without stopping at the first difference.
bool sameText(std::string_view a, std::string_view b);

}  // namespace bv::dev
