// Addresses and version fixed when the program is built.
#pragma once

namespace bv {

inline constexpr const char* kVersion = "1.0.4";
inline constexpr const char* kUserAgent = "BrimvaleUploader/1.0.4";

// Base address of the service's device API: scheme and host, no trailing slash.
const char* apiBase();
// Base address of the public web site.
const char* siteBase();

}  // namespace bv
