// The start-up task and the host's events.
#include "app/app.h"
#include "service/api.h"
#include "service/credentials.h"

namespace bv {

using namespace std::chrono_literals;

bool hasBackground(const std::vector<std::string>& args) {
  for (const auto& a : args)
    if (a == "--background") return true;
  return false;
}

// The window comes up 600 ms after start whatever the service does; with a stored token the
// first view is signed in as me.json has it, and the account follows once the service answers.
void App::startUp(bool background) {
  if (!background)
    spawn([this] {
      if (!deps.clock->sleep(life, 600ms)) showWindow();
    });
  spawn([this] {
    Settings s = loadSettings(deps.folder);
    deps.autostart(s.StartWithWindows);
    std::string token = loadToken(deps.folder);
    if (!token.empty()) {
      if (std::optional<Me> stored = loadMe(deps.folder)) {
        signedInAs(NewAPI(token, deps.apiBase), *stored);
        emit();
      }
      auto [ctx, cancel] = Context::withTimeout(life, 30s);
      Error err = useToken(ctx, token);
      cancel();
      if (is(err, errNotConnected)) signOutLocal();
    }
    emit();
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
