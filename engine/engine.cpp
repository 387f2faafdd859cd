/*
 * Runs the engine's life cycle: loads the stored jobs, starts and ends the run loop's thread,
 * saves the job list in the background and reports changes. Engine forwards its calls to Impl,
 * which holds the state. Setters change that state under mu, then call poke with mu free to wake
 * the run loop and tell the callbacks. SetAPI and restart swap passes with endRun, then startRun,
 * under runMu. Saves copy the jobs under mu but write them under saveMu alone, so disk work does
 * not block users of mu.
 */
#include "engine/internal.h"

#include <algorithm>
#include <cstdio>

#include "platform/appdir.h"
#include "engine/store.h"
#include "platform/random.h"

namespace bv {

// Sends that arrive before a wait merge into one flag: after three sends one wait returns true and
// the next one waits again.
void WakeSignal::send() {
  {
    MutexLock lk(mu_);
    full_ = true;
  }
  cv_.notify_all();
}

bool WakeSignal::wait(const Context& ctx, std::chrono::nanoseconds d) {
  // The callback takes mu_ itself, so it is registered before this thread locks it. Locking there
  // keeps a cancel from falling between the predicate's check and the sleep, where its
  // notification would be lost.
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

Engine::Engine(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Engine::~Engine() = default;

Engine::Impl& internals(Engine& e) { return *e.impl_; }

void Engine::SetAPI(std::shared_ptr<API> api, std::shared_ptr<Me> me) {
  impl_->SetAPI(std::move(api), std::move(me));
}
Error Engine::Start(const Context& ctx, const std::string& title, const std::string& date,
                    const std::string& galleryID, const std::string& galleryTitle) {
  return impl_->Start(ctx, title, date, galleryID, galleryTitle);
}
void Engine::Pause(const std::string& id) { impl_->Pause(id); }
void Engine::Resume(const std::string& id) { impl_->Resume(id); }
void Engine::Retry(const std::string& id) { impl_->Retry(id); }
void Engine::Cancel(const std::string& id) { impl_->Cancel(id); }
void Engine::Dismiss(const std::string& id) { impl_->Dismiss(id); }
Error Engine::UpdateSettings(const Settings& s) { return impl_->UpdateSettings(s); }
void Engine::ClearNotice() { impl_->ClearNotice(); }
bool Engine::TakeSignedOut() { return impl_->TakeSignedOut(); }
void Engine::SetPending(std::shared_ptr<Scan> scan) { impl_->SetPending(std::move(scan)); }
void Engine::SetPendingDate(const std::shared_ptr<Scan>& scan, const std::string& date) {
  impl_->SetPendingDate(scan, date);
}
std::string Engine::UnfinishedJob(const Scan& scan, const std::string& galleryID,
                                  const std::string& title) {
  return impl_->UnfinishedJob(scan, galleryID, title);
}
Engine::ViewSet Engine::Views() { return impl_->Views(); }
Engine::BusyState Engine::Busy() { return impl_->Busy(); }
void Engine::addBytes(int64_t n) { impl_->addBytes(n); }
double Engine::speed() { return impl_->speed(); }
Settings Engine::settingsNow() { return impl_->settingsNow(); }
Error Engine::Flush() { return impl_->Flush(); }
Error Engine::Stop() { return impl_->Stop(); }
void Engine::poke() { impl_->poke(); }

Engine::Impl::Impl(Changed changed, Finished onFinish, EngineDeps deps)
    : changed(std::move(changed)), onFinish(std::move(onFinish)), deps(std::move(deps)) {
  std::tie(life, endLife) = Context::withCancel(Context::background());
}

Engine::Impl::~Impl() { endTasks(); }

// Both Stop and the destructor come here, so a second call must work: endRun then finds stopRun
// empty and runner already joined. The destructor alone saves nothing; the last save is Stop's.
void Engine::Impl::endTasks() {
  {
    MutexLock lk(runMu);
    endRun();
  }
  endLife();
  tasks.joinAll();
}

Error Engine::Impl::Stop() {
  endTasks();
  Error err = saveNow();
  // After a clean end jobs.json alone is current, for other versions and tools.
  MutexLock saving(saveMu);
  Error whole = journal.compact();
  return err ? err : whole;
}

std::unique_ptr<Engine> NewEngine(Engine::Changed changed, Engine::Finished onFinish,
                                  EngineDeps deps) {
  auto e = std::make_unique<Engine::Impl>(std::move(changed), std::move(onFinish), std::move(deps));
  Settings settings = loadSettings(e->deps.folder);
  std::vector<std::shared_ptr<Job>> loaded;
  ReadResult read;
  {
    MutexLock lk(e->saveMu);  // no other thread yet; for the checker
    read = e->journal.load(loaded);
  }
  // What could not be read in full is kept for a person to recover before a save replaces it.
  if (read == ReadResult::damaged || read == ReadResult::partial)
    (void)e->deps.folder.keepAside("jobs.json");  // best effort
  for (auto& j : loaded) {
    for (auto& it : j->Items) it->unsure = it->Status == ItemStatus::busy;
    // A job paused by a sign-out runs again once SetAPI gives a client; one paused for another
    // reason, such as the user or the quota, stays paused.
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
  e->applyLimit(settings);
  // The raw pointer stays valid because moving the unique_ptr does not move the Impl, and ~Impl
  // joins this task before its members go.
  e->tasks.spawn([eng = e.get()] { eng->saverLoop(eng->life); });
  return std::make_unique<Engine>(std::move(e));
}

void Engine::Impl::SetAPI(std::shared_ptr<API> client, std::shared_ptr<Me> account) {
  {
    MutexLock one(runMu);
    // The old pass is joined before api and me change, so the swap falls between passes. With a
    // null client startRun returns early and no pass runs.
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

void Engine::Impl::restart() {
  {
    MutexLock one(runMu);
    endRun();
    startRun();
  }
  poke();
}

void Engine::Impl::endRun() {
  if (stopRun) stopRun();
  stopRun = CancelFn();
  if (runner.joinable()) runner.join();
}

void Engine::Impl::startRun() {
  {
    MutexLock lk(mu);
    if (!api) return;
  }
  auto [ctx, cancel] = Context::withCancel(life);
  stopRun = cancel;
  // Callers run endRun first, because assigning to a std::thread that is still joinable terminates
  // the program.
  runner = std::thread([this, ctx = ctx] { runLoop(ctx); });
}

void Engine::Impl::SetPending(std::shared_ptr<Scan> scan) {
  {
    MutexLock lk(mu);
    pendingEarlier = scan ? earlierUpload(*scan) : std::nullopt;
    pending = std::move(scan);
    pendingDate.clear();
  }
  poke();
}

void Engine::Impl::SetPendingDate(const std::shared_ptr<Scan>& scan, const std::string& date) {
  {
    MutexLock lk(mu);
    if (pending != scan) return;
    pendingDate = date;
  }
  poke();
}

void Engine::Impl::poke() {
  wake.send();
  reportUploading();
  if (changed) changed();
}

void Engine::Impl::reportUploading() {
  bool now;
  uint64_t asked;
  {
    MutexLock lk(mu);
    now = api && !offline && std::any_of(jobs.begin(), jobs.end(), [](const auto& j) {
            return j->State == JobState::running;
          });
    // The number is drawn under the same lock as the answer, so a higher number means a newer
    // state. If threads hold 7 and 8 and 8 gets uploadingMu first, uploadingTold becomes 8 and 7
    // is dropped.
    asked = ++uploadingAsked;
  }
  MutexLock lk(uploadingMu);
  if (asked < uploadingTold) return;  // a newer answer was told already
  uploadingTold = asked;
  if (now == uploadingOn) return;
  uploadingOn = now;
  // The idle seconds of a pause or an offline wait, and the last bytes of uploads that were
  // stopped, must not count in the speed of what comes next.
  clearSamples();
  // Called with uploadingMu held, which keeps the calls in order; the callback must therefore not
  // lead back to poke.
  if (deps.uploading) deps.uploading(now);
}

Job* Engine::Impl::find(const std::string& id) {
  for (auto& j : jobs)
    if (j->ID == id) return j.get();
  return nullptr;
}

void Engine::Impl::applyLimit(const Settings& s) {
  // A value in deps wins even when it is 0: with a setting of 20 it is still 0 that goes to
  // bytesPerSecond.
  putLimit.set(bytesPerSecond(deps.uploadLimitMbps.value_or(s.UploadLimitMbps)));
}

Settings Engine::Impl::settingsNow() {
  MutexLock lk(mu);
  return settings;
}

void Engine::Impl::saverLoop(const Context& ctx) {
  while (!deps.clock->sleep(ctx, std::chrono::seconds(1))) (void)saveNow();  // shown as a notice
}

Error Engine::Impl::saveNow() {
  MutexLock saving(saveMu);
  std::vector<JobSnapshot> snapshot;
  uint64_t marks;
  {
    MutexLock lk(mu);
    if (!dirty) return {};
    // Cleared together with the copy, before the write, so that a change marked while the file is
    // being written stays marked for the next save.
    dirty = false;
    marks = busyMarks;
    snapshot.reserve(jobs.size());
    for (const auto& j : jobs) snapshot.push_back(snapshotOf(j));
  }
  Error err = journal.save(std::move(snapshot));
  bool shown;
  {
    MutexLock lk(mu);
    if (err)
      dirty = true;  // the next tick tries again
    else
      savedMarks = std::max(savedMarks, marks);
    shown = notice == kSaveFailedNotice;
    if (err)
      notice = kSaveFailedNotice;
    else if (shown)
      notice.clear();
  }
  // Pokes only when the notice appears or goes: on a second failure in a row both sides are true
  // and nothing new is reported.
  if (bool(err) != shown) poke();
  return err;
}

void Engine::Impl::saveBusy(uint64_t mark) {
  {
    MutexLock lk(mu);
    // With savedMarks at 5, mark 4 is on disk already and returns here, while mark 6 goes on to a
    // save.
    if (savedMarks >= mark) return;
  }
  (void)saveNow();  // a failure shows as the notice; the photo goes on
}

std::string newID() {
  unsigned char b[16];
  if (secureRandom(b, sizeof b)) {
    // Without the system's source there is nothing sound to fall back on.
    std::fputs("secure random source unavailable\n", stderr);
    std::abort();
  }
  // Sets the version and variant bits of a version-4 UUID: 0xAB becomes 0x4B here, and 0xFF
  // becomes 0xBF on the next line.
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
