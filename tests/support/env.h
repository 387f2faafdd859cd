// Environment changes for tests, on both systems.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>

namespace bvtest {

// The variable that names the user's configuration folder.
#ifdef _WIN32
inline constexpr const char* kConfigVar = "AppData";
#else
inline constexpr const char* kConfigVar = "XDG_CONFIG_HOME";
#endif

#ifdef _WIN32
// The C runtime's copy and the process environment both change; values are UTF-8.
inline std::wstring envWide(const std::string& s) {
  return std::filesystem::path(std::u8string(s.begin(), s.end())).wstring();
}
inline void setEnv(const std::string& name, const std::string& value) {
  _wputenv_s(envWide(name).c_str(), envWide(value).c_str());
}
inline void unsetEnv(const std::string& name) { _wputenv_s(envWide(name).c_str(), L""); }
#else
inline void setEnv(const std::string& name, const std::string& value) {
  ::setenv(name.c_str(), value.c_str(), 1);
}
inline void unsetEnv(const std::string& name) { ::unsetenv(name.c_str()); }
#endif

}  // namespace bvtest
