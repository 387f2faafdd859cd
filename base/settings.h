#pragma once

#include "base/json.h"

namespace bv {

struct Settings {
  bool StartWithWindows = true;
  bool SlowWhenBusy = false;
  bool NotifyDone = true;
  int64_t UploadLimitMbps = 0;  // megabits per second for the photos' bodies; 0: no limit
};

Json toJSON(const Settings& s);
// Stores the members that have the right type; false when some did not.
bool fromJSON(const Json& j, Settings& s);

}  // namespace bv
