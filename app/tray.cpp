/*
 * Turns a view and the engine's busy state into an icon name and tooltip, and an icon name into
 * the bytes of its embedded PNG. The choice is a chain of early returns, so the order of the rules
 * decides, and nothing is kept between calls.
 */
#include "app/tray.h"

#include "app/embedded.h"

namespace bv {

namespace {

constexpr const char* kName = "Brimvale Uploader";
constexpr const char* kDot = " \u00b7 ";

std::string progress(const View& v) {
  for (const auto& j : v.Jobs)
    if (j.State == "running")
      return "Uploading " + j.Title + kDot + std::to_string(j.Done) + " of " +
             std::to_string(j.Total);
  // A view can lag behind the busy state and list no running job; the plain program name then
  // stands in.
  return kName;
}

// "upload finished", and how many photos of the finished jobs did not upload.
std::string finished(const View& v) {
  // Sums over the done jobs: 1 and 2 failed give "upload finished, 3 photos did not upload".
  int64_t failed = 0;
  for (const auto& j : v.Jobs)
    if (j.State == "done") failed += j.Failed;
  std::string text = "upload finished";
  if (failed == 0) return text;
  return text + ", " + std::to_string(failed) + (failed == 1 ? " photo" : " photos") +
         " did not upload";
}

}  // namespace

TrayChoice chooseTray(const View& v, const Engine::BusyState& busy) {
  std::string name = kName;
  if (!v.SignedIn) return {"off", name + kDot + "signed out"};
  // Must come before the plain running rule, which would otherwise hide the lost connection.
  if (busy.running && v.Offline) return {"paused", name + kDot + "waiting for internet"};
  if (busy.running) return {"busy", progress(v)};
  if (busy.paused) return {"paused", name + kDot + "paused"};
  if (busy.done) return {"done", name + kDot + finished(v)};
  return {"idle", name};
}

std::string_view trayPicture(std::string_view name) {
  return findAsset(trayIcons(), std::string(name) + ".png");
}

}  // namespace bv
