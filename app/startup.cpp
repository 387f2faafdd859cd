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

namespace {

// How often a key store that could not be asked is asked again.
constexpr auto kKeyStoreRetry = 60s;
constexpr auto kUseLimit = 30s;

}  // namespace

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
    StoredToken stored = loadStoredToken(deps.folder);
    if (!stored.token.empty()) {
      if (std::optional<Me> me = loadMe(deps.folder)) {
        signedInAs(NewAPI(stored.token, deps.apiBase), *me);
        emit();
      }
      auto [ctx, cancel] = Context::withTimeout(life, kUseLimit);
      Error err = useToken(ctx, stored.token);
      cancel();
      if (is(err, errNotConnected)) signOutLocal();
    }
    bool watch = false;
    {
      MutexLock lk(mu);
      withoutKeyStore = api && stored.key == TokenKey::file;
      watch = (withoutKeyStore || stored.later) && !keyWatch;
      keyWatch = keyWatch || watch;
    }
    if (watch) spawn([this] { watchKeyStore(); });
    emit();
  });
}

// Asks the key store again while it is needed: a token kept with token.key moves into it
// once it answers, and a token it sealed is put into use once it opens (a keyring unlocked
// after the start, a session bus that came late); that use is tried once, as at the start.
void App::watchKeyStore() {
  while (!deps.clock->sleep(life, kKeyStoreRetry)) {
    bool signedIn = false, without = false;
    {
      MutexLock lk(mu);
      signedIn = api != nullptr;
      without = withoutKeyStore;
    }
    if (signedIn && !without) break;
    if (signedIn) {
      if (!moveTokenToKeyStore(deps.folder)) continue;
      {
        MutexLock lk(mu);
        withoutKeyStore = false;
      }
      emit();
      break;
    }
    StoredToken stored = loadStoredToken(deps.folder);
    if (stored.later) continue;
    if (!stored.token.empty()) {
      auto [ctx, cancel] = Context::withTimeout(life, kUseLimit);
      Error err = useToken(ctx, stored.token);
      cancel();
      if (is(err, errNotConnected)) signOutLocal();
      emit();
    }
    break;
  }
  MutexLock lk(mu);
  keyWatch = false;
}

namespace {

std::string photos(int64_t n) { return std::to_string(n) + (n == 1 ? " photo" : " photos"); }

}  // namespace

Notification finishedNote(const Job& job) {
  int64_t done = 0, failed = 0;
  for (const auto& it : job.Items) {
    done += it->Status == ItemStatus::done;
    failed += it->Status == ItemStatus::fail;
  }
  std::string body = failed ? job.Title + ": " + photos(failed) + " did not upload" : photos(done);
  return {job.Title + " is uploaded", body};
}

void App::jobFinished(const Job& job) {
  if (!engine->settingsNow().NotifyDone) return;
  showWindow();
  if (Shell* s = host()) {
    Notification n = finishedNote(job);
    s->notify(n.title, n.body);
  }
}

void App::dropped(const std::vector<std::string>& paths) {
  if (paths.empty()) return;
  spawn([this, paths] { scan(paths); });
}

void App::secondLaunch() { showWindow(); }

}  // namespace bv
