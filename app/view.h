// The complete state that the page draws.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/json.h"
#include "base/settings.h"
#include "engine/views.h"

namespace bv {

#ifdef _WIN32
inline constexpr const char* kPlatform = "windows";
#else
inline constexpr const char* kPlatform = "linux";
#endif

struct View {
  bool SignedIn = false;
  bool Connecting = false;
  std::string ConnectErr;
  std::string Studio;
  std::string StudioSlug;
  int64_t Used = 0;
  int64_t Limit = 0;
  bool Offline = false;
  std::string Notice;
  std::optional<ScanView> Pending;
  std::vector<JobView> Jobs;  // newest first; never null in JSON
  bv::Settings Settings;
  std::string Version;
  std::string Platform = kPlatform;  // the page words a few labels by it
  bool WithoutKeyring = false;       // the token is kept without the system's key store
  uint64_t Seq = 0;  // grows with every view made, so a page keeps the newest it got
};

Json toJSON(const View& v);

}  // namespace bv
