#include "engine/engine.h"

#include <algorithm>
#include <cstdio>

#include "platform/appdir.h"
#include "engine/store.h"
#include "platform/random.h"

namespace bv {

void WakeSignal::send() {
  {
    MutexLock lk(mu_);
    full_ = true;
  }
  cv_.notify_all();
}

bool WakeSignal::wait(const Context& ctx, std::chrono::nanoseconds d) {
  auto stop = ctx.onCancel([this] {
    MutexLock lk(mu_);
    cv_.notify_all();
  });
  MutexLock lk(mu_);
  lk.waitFor(cv_, d, [&]() REQUIRES(mu_) { return full_ || ctx.done(); });
  bool took = full_;
  full_ = false;
  return took;
}

Engine::Engine(Changed changed, Finished onFinish, EngineDeps deps)
    : changed(std::move(changed)), onFinish(std::move(onFinish)), deps(std::move(deps)) {
  std::tie(life, endLife) = Context::withCancel(Context::background());
}

Engine::~Engine() { endTasks(); }

void Engine::endTasks() {
  {
    MutexLock lk(runMu);
    endRun();
  }
  endLife();
  tasks.joinAll();
}

Error Engine::Stop() {
  endTasks();
  return saveNow();
}

std::unique_ptr<Engine> NewEngine(Engine::Changed changed, Engine::Finished onFinish,
                                  EngineDeps deps) {
  auto e = std::make_unique<Engine>(std::move(changed), std::move(onFinish), std::move(deps));
  Settings settings = loadSettings(e->deps.folder);
  std::vector<std::shared_ptr<Job>> loaded;
  ReadResult read = e->deps.folder.readJSON("jobs.json", [&](const Json& v) { return fromJSON(v, loaded); });
  // What could not be read in full is kept for a person to recover before a save replaces it.
  if (read == ReadResult::damaged || read == ReadResult::partial)
    (void)e->deps.folder.keepAside("jobs.json");  // best effort
  for (auto& j : loaded) {
    if (j->State == JobState::running ||
        (j->State == JobState::paused && j->PausedBy == PauseReason::signedout)) {
      j->State = JobState::running;
      j->PausedBy = PauseReason::none;
    }
  }
  {
    MutexLock lk(e->mu);  // no other thread yet; for the checker
    e->settings = settings;
    e->jobs = std::move(loaded);
  }
  e->tasks.spawn([eng = e.get()] { eng->saverLoop(eng->life); });
  return e;
}

void Engine::SetAPI(std::shared_ptr<API> client, std::shared_ptr<Me> account) {
  {
    MutexLock one(runMu);
    endRun();
    {
      MutexLock lk(mu);
      api = std::move(client);
      me = std::move(account);
    }
    startRun();
  }
  poke();
}

void Engine::restart() {
  {
    MutexLock one(runMu);
    endRun();
    startRun();
  }
  poke();
}

void Engine::endRun() {
  if (stopRun) stopRun();
  stopRun = CancelFn();
  if (runner.joinable()) runner.join();
}

void Engine::startRun() {
  {
    MutexLock lk(mu);
    if (!api) return;
  }
  auto [ctx, cancel] = Context::withCancel(life);
  stopRun = cancel;
  runner = std::thread([this, ctx = ctx] { runLoop(ctx); });
}

void Engine::SetPending(std::shared_ptr<Scan> scan) {
  {
    MutexLock lk(mu);
    pending = std::move(scan);
  }
  poke();
}

void Engine::poke() {
  wake.send();
  reportUploading();
  if (changed) changed();
}

void Engine::reportUploading() {
  if (!deps.uploading) return;
  bool now;
  uint64_t asked;
  {
    MutexLock lk(mu);
    now = api && !offline &&
          std::any_of(jobs.begin(), jobs.end(), [](const auto& j) { return j->State == JobState::running; });
    asked = ++uploadingAsked;
  }
  MutexLock lk(uploadingMu);
  if (asked < uploadingTold) return;  // a newer answer was told already
  uploadingTold = asked;
  if (now == uploadingOn) return;
  uploadingOn = now;
  deps.uploading(now);
}

Job* Engine::find(const std::string& id) {
  for (auto& j : jobs)
    if (j->ID == id) return j.get();
  return nullptr;
}

Settings Engine::settingsNow() {
  MutexLock lk(mu);
  return settings;
}

void Engine::saverLoop(const Context& ctx) {
  while (!deps.clock->sleep(ctx, std::chrono::seconds(1))) (void)saveNow();  // shown as a notice
}

Error Engine::saveNow() {
  MutexLock saving(saveMu);
  std::vector<JobSnapshot> snapshot;
  {
    MutexLock lk(mu);
    if (!dirty) return {};
    dirty = false;
    snapshot.reserve(jobs.size());
    for (const auto& j : jobs) snapshot.push_back(snapshotOf(j));
  }
  Error err = deps.folder.writeJSONText("jobs.json", encodeJobs(snapshot));
  bool shown;
  {
    MutexLock lk(mu);
    if (err) dirty = true;  // the next tick tries again
    shown = notice == kSaveFailedNotice;
    if (err) notice = kSaveFailedNotice;
    else if (shown) notice.clear();
  }
  if (bool(err) != shown) poke();
  return err;
}

std::string newID() {
  unsigned char b[16];
  if (secureRandom(b, sizeof b)) {
    // Without the system's source there is nothing sound to fall back on.
    std::fputs("secure random source unavailable\n", stderr);
    std::abort();
  }
  b[6] = (b[6] & 0x0F) | 0x40;
  b[8] = (b[8] & 0x3F) | 0x80;
  char out[37];
  std::snprintf(out, sizeof out,
                "%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x", b[0], b[1],
                b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13], b[14],
                b[15]);
  return out;
}

}  // namespace bv
