// The one line a person watching brimvale-tool upload on a terminal sees.
#pragma once

#include <string>

#include "engine/views.h"

namespace bv {

// "Garden Wedding  42% · 128 of 304 photos · 18.4 MB/s · 3 min left", with a note instead of
// the speed while offline, paused or ended.
std::string progressLine(const JobView& job, bool offline);

}  // namespace bv
