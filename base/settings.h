#pragma once

#include "base/json.h"

namespace bv {

class AppFolder;

struct Settings {
  bool StartWithWindows = true;
  bool SlowWhenBusy = false;
  bool NotifyDone = true;
};

Json toJSON(const Settings& s);
// Stores the members that have the right type; false when some did not.
bool fromJSON(const Json& j, Settings& s);

// The defaults, overwritten by whatever the folder's settings.json holds. Never fails.
Settings loadSettings(const AppFolder& folder);

}  // namespace bv
