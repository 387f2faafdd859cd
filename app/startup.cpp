// The start-up task and the host's events.
#include "app/app.h"
#include "service/credentials.h"

namespace bv {

using namespace std::chrono_literals;

bool hasBackground(const std::vector<std::string>& args) {
  for (const auto& a : args)
    if (a == "--background") return true;
  return false;
}

void App::startUp(bool background) {
  spawn([this, background] {
    Settings s = loadSettings(deps.folder);
    deps.autostart(s.StartWithWindows);
    std::string token = loadToken(deps.folder);
    if (!token.empty()) {
      auto [ctx, cancel] = Context::withTimeout(life, 30s);
      Error err = useToken(ctx, token);
      cancel();
      if (is(err, errNotConnected)) signOutLocal();
    }
    emit();
    if (background) return;
    if (deps.clock->sleep(life, 600ms)) return;
    showWindow();
  });
}

void App::jobFinished(const Job&) {
  if (engine->settingsNow().NotifyDone) showWindow();
}

void App::dropped(const std::vector<std::string>& paths) {
  if (paths.empty()) return;
  spawn([this, paths] { scan(paths); });
}

void App::secondLaunch() { showWindow(); }

}  // namespace bv
