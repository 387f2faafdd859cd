/*
 * Converts Settings to and from a JSON object; both directions must use the same key names for
 * saved values to be read back.
 */
#include "base/settings.h"

namespace bv {

Json toJSON(const Settings& s) {
  Json j = Json::object();
  j["start_with_windows"] = s.StartWithWindows;
  j["slow_when_busy"] = s.SlowWhenBusy;
  j["notify_done"] = s.NotifyDone;
  j["upload_limit_mbps"] = s.UploadLimitMbps;
  return j;
}

bool fromJSON(const Json& j, Settings& s) {
  if (!j.is_object()) return j.is_null();
  bool ok = readField(j, "start_with_windows", s.StartWithWindows);
  // &= does not short-circuit, so a field of the wrong type does not keep later ones from being
  // read.
  ok &= readField(j, "slow_when_busy", s.SlowWhenBusy);
  ok &= readField(j, "notify_done", s.NotifyDone);
  ok &= readField(j, "upload_limit_mbps", s.UploadLimitMbps);
  return ok;
}

}  // namespace bv
