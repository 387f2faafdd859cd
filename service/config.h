// Addresses and version of the program.
#pragma once

#include <string>

#include "base/error.h"

namespace bv {

inline constexpr const char* kVersion = "1.0.4";
inline constexpr const char* kUserAgent = "BrimvaleUploader/1.0.4";

// Base address of the service's device API: scheme and host, no trailing slash.
// BRIMVALE_API_BASE in the environment when it holds a valid address, else the build's setting.
std::string apiBase();
// Base address of the public web site: BRIMVALE_SITE_BASE, else the build's setting.
std::string siteBase();

// Why an address set in the environment is not used; none when both are fine or unset.
Error addressSettingsError();

// Whether text is a base address: "http://" or "https://", a host with an optional port, and
// nothing after it (no path, no trailing slash).
bool validBaseAddress(const std::string& text);

}  // namespace bv
