// The run loop: one job at a time, a worker per original in flight (and one to spare), retries
// and the offline wait.
#include <algorithm>
#include <cstdio>
#include <thread>
#include <unordered_set>

#include "base/lower.h"
#include "engine/internal.h"
#include "engine/turn.h"
#include "service/api.h"

namespace bv {
using namespace std::chrono_literals;

namespace {

std::string dupKey(const std::string& name, const std::string& setID, int64_t size) {
  return lower(name) + "|" + setID + "|" + std::to_string(size);
}

// The identifier of the job's section of that name; empty when it has none.
std::string setIDOf(const Job& job, const std::string& section) {
  auto set = job.SetIDs.find(lower(section));
  return set == job.SetIDs.end() ? "" : set->second;
}

}  // namespace

void Engine::Impl::runLoop(const Context& ctx) {
  while (!ctx.done()) {
    std::shared_ptr<Job> next;
    {
      MutexLock lk(mu);
      for (const auto& j : jobs)
        if (j->State == JobState::running) {
          next = j;
          break;
        }
    }
    if (next) {
      runJob(ctx, next);
      continue;
    }
    wake.wait(ctx, deps.clock->real(30s));
  }
}

void Engine::Impl::runJob(const Context& runCtx, const std::shared_ptr<Job>& job) {
  auto [jobCtx, cancelJob] = Context::withCancel(runCtx);
  // Ends when the job is prepared (or the pass is over): until then the workers only ready.
  auto [prepared, preparedNow] = Context::withCancel(jobCtx);
  size_t cursor = 0;
  std::vector<std::thread> workers;
  for (int n = 0; n <= kMaxInFlight; ++n)
    workers.emplace_back([&, n, ctx = jobCtx, cancel = cancelJob, ready = prepared] {
      worker(n, ctx, ready, cancel, job, cursor);
    });
  bool ok = prepareJob(jobCtx, *job);
  if (!ok) cancelJob();
  preparedNow();
  for (auto& w : workers) w.join();
  if (!ok) return;

  bool finished = false;
  {
    MutexLock lk(mu);
    size_t waiting = 0;
    for (auto& it : job->Items) {
      if (it->Status == ItemStatus::busy) it->Status = ItemStatus::wait;
      waiting += it->Status == ItemStatus::wait;
    }
    if (job->State == JobState::running && waiting == 0) {
      job->State = JobState::done;
      job->Finished = wallNow();
      finished = true;
    }
    dirty = true;
  }
  poke();
  if (finished && onFinish) onFinish(*job);
  cancelJob();
}

// Worker n above 0 holds back while the user is busy and slow_when_busy is set.
bool Engine::Impl::slowed(int n) { return n != 0 && userIsBusy(); }

bool Engine::Impl::userIsBusy() {
  bool slow;
  {
    MutexLock lk(mu);
    slow = settings.SlowWhenBusy;
  }
  return slow && deps.userBusy && deps.userBusy();
}

// Moves the pass's cursor past the next waiting item and returns it.
std::shared_ptr<Item> Engine::Impl::nextWaiting(Job& job, size_t& cursor) {
  while (cursor < job.Items.size()) {
    auto& it = job.Items[cursor++];
    if (it->Status == ItemStatus::wait) return it;
  }
  return nullptr;
}

// A worker sends one original at a time. Once its photo's original is answered, the rest of the
// photo (the other bodies' completion, the registration) goes on in a task of its own while the
// worker sends the next photo, which it readied meanwhile (file check, renditions, upload links);
// that photo stays "wait" until its turn, and a worker that ends first leaves it untouched.
// Workers above the in-flight bound take no new photo. The renditions are made on the workers'
// own threads.
void Engine::Impl::worker(int n, const Context& ctx, const Context& prepared,
                          const CancelFn& cancel, const std::shared_ptr<Job>& job, size_t& cursor) {
  std::optional<Turn> next = readyFirst(n, ctx, prepared, *job, cursor);
  if (ctx.done()) return;
  std::deque<std::jthread> tails;  // this worker's photos past their original's answer
  for (;;) {
    if (!next && n > window.limit()) {  // above the bound: wait for it to grow
      {
        MutexLock lk(mu);
        if (job->State != JobState::running || cursor >= job->Items.size()) return;
      }
      window.waitTurn(ctx, n, 1s);
      if (ctx.done()) return;
      continue;
    }
    if (slowed(n)) {
      if (!sleepCtx(ctx, 3s)) return;
      continue;
    }
    if (n == 0 && userIsBusy()) tails.clear();  // slowed to one photo at a time
    std::shared_ptr<Item> item;
    {
      MutexLock lk(mu);
      if (job->State != JobState::running) return;
      if (next && next->item->Status == ItemStatus::wait) item = next->item;
      if (!item) item = nextWaiting(*job, cursor);
    }
    if (!item) {
      window.wake();  // the list is used up: parked workers end too
      return;
    }
    if (deps.trace) deps.trace({n, item->Path, "take"});
    uint64_t mark;
    {
      MutexLock lk(mu);  // no other worker takes it: the cursor is past it
      item->Status = ItemStatus::busy;
      mark = ++busyMarks;
      dirty = true;
    }
    auto turn = std::make_shared<Turn>(next && next->item == item ? std::move(*next)
                                                                  : readyItem(ctx, *job, n, item));
    turn->busyMark = mark;
    next.reset();
    auto [answered, answer] = Context::withCancel(Context::background());
    turn->answered = answer;
    tails.emplace_back([this, &ctx, &cancel, job, turn, answer = answer] {
      doItem(ctx, *job, *turn, cancel);
      answer();
    });
    std::shared_ptr<Item> after;
    if (n <= window.limit()) {
      MutexLock lk(mu);
      after = nextWaiting(*job, cursor);
    }
    if (after) next = readyItem(ctx, *job, n, after);
    while (!answered.done()) (void)answered.waitFor(1h);
    while (tails.size() > kTails) tails.pop_front();  // joins the oldest
  }
}

// While the sections of a new gallery are first made, each worker under the bound readies its
// first photo (none of a new gallery is skipped, none is unsure); then it waits for the
// preparation to end.
std::optional<Turn> Engine::Impl::readyFirst(int n, const Context& ctx, const Context& prepared,
                                             Job& job, size_t& cursor) {
  std::optional<Turn> first;
  if (!prepared.done() && job.IsNew && n <= window.limit() && !slowed(n)) {
    std::shared_ptr<Item> item;
    {
      MutexLock lk(mu);
      if (!job.Prepared) item = nextWaiting(job, cursor);
    }
    if (item) first = readyItem(ctx, job, n, item);
  }
  while (!prepared.done()) (void)prepared.waitFor(1h);
  return first;
}

bool Engine::Impl::prepareJob(const Context& ctx, Job& job) {
  std::shared_ptr<API> client;
  bool prepared;
  {
    MutexLock lk(mu);
    prepared = job.Prepared;
    client = api;
  }
  if (!client) return false;
  if (!prepared) {
    Error err = withRetry(ctx, [&] { return prepareStep(ctx, *client, job); });
    if (err) {
      if (!ctx.done()) failJob(job, err);
      return false;
    }
    MutexLock lk(mu);
    job.Prepared = true;
    dirty = true;
  }
  return checkUnsure(ctx, *client, job);
}

// Photos that were in flight when the program stopped uncleanly may have been registered
// already: those the gallery holds are done; the others (or all, when the gallery cannot be
// asked) go out again. False when ctx ended first.
bool Engine::Impl::checkUnsure(const Context& ctx, const API& client, Job& job) {
  {
    MutexLock lk(mu);
    if (std::none_of(job.Items.begin(), job.Items.end(), [](auto& it) { return it->unsure; }))
      return true;
  }
  Result<std::vector<ExistingPhoto>> have;
  Error err = withRetry(ctx, [&] {
    have = client.Existing(ctx, job.GalleryID);
    return have.err;
  });
  if (ctx.done()) return false;
  std::unordered_set<std::string> keys;
  if (!err)
    for (const auto& p : have.value)
      keys.insert(dupKey(p.Filename, p.SetID.value_or(""), p.Size.value_or(0)));
  {
    MutexLock lk(mu);
    for (auto& it : job.Items) {
      if (!it->unsure) continue;
      it->unsure = false;
      if (it->Status != ItemStatus::busy) continue;
      bool there = keys.count(dupKey(it->Name, setIDOf(job, it->Section), it->Size)) > 0;
      it->Status = there ? ItemStatus::done : ItemStatus::wait;
    }
    dirty = true;
  }
  poke();
  return true;
}

Error Engine::Impl::prepareStep(const Context& ctx, const API& client, Job& job) {
  if (job.Order) {
    for (const auto& name : *job.Order) {
      std::string key = lower(name);
      {
        MutexLock lk(mu);
        if (job.SetIDs.count(key)) continue;
      }
      Result<std::string> id = client.EnsureSection(ctx, job.GalleryID, name);
      if (id.err) return id.err;
      MutexLock lk(mu);
      job.SetIDs[key] = id.value;
    }
  }
  if (job.IsNew) return {};
  Result<std::vector<ExistingPhoto>> have = client.Existing(ctx, job.GalleryID);
  if (have.err) return have.err;
  std::unordered_set<std::string> keys;
  for (const auto& p : have.value)
    keys.insert(dupKey(p.Filename, p.SetID.value_or(""), p.Size.value_or(0)));
  MutexLock lk(mu);
  for (auto& it : job.Items) {
    if (it->Status == ItemStatus::wait &&
        keys.count(dupKey(it->Name, setIDOf(job, it->Section), it->Size))) {
      it->Status = ItemStatus::skip;
      it->Err = "already in this gallery";
    }
  }
  return {};
}

void Engine::Impl::failJob(Job& job, const Error& err) {
  {
    MutexLock lk(mu);
    job.State = JobState::paused;
    if (is(err, errNotConnected)) {
      job.PausedBy = PauseReason::signedout;
      signedOut = true;
    } else if (is(err, errStorageFull)) {
      job.PausedBy = PauseReason::quota;
    } else {
      job.PausedBy = PauseReason::error;
      notice = err.text();
    }
    dirty = true;
  }
  poke();
}

Error Engine::Impl::withRetry(const Context& ctx, const std::function<Error()>& step) {
  int attempts = 0;
  for (;;) {
    Error err = step();
    if (!err) {
      setOffline(false);
      return {};
    }
    if (Error end = ctx.err()) return end;
    if (is(err, errNoInternet)) {
      // Without the service there is nothing to count: wait for it. When it answers at once,
      // the failure recurs on a healthy service (a proxy that cuts large bodies) and counts.
      bool answers = healthy(ctx);
      if (Error end = ctx.err()) return end;
      if (!answers) {
        setOffline(true);
        if (waitOnline(ctx)) continue;
        return ctx.err();
      }
    } else if (const APIError* refusal = err.apiError(); !refusal || !refusal->Retry()) {
      return err;
    }
    if (attempts == 3) return err;
    ++attempts;
    if (!sleepCtx(ctx, std::chrono::seconds(attempts * attempts * 2))) return ctx.err();
  }
}

bool Engine::Impl::sleepCtx(const Context& ctx, std::chrono::nanoseconds d) {
  return !deps.clock->sleep(ctx, d);
}

void Engine::Impl::setOffline(bool value) {
  bool changedNow;
  {
    MutexLock lk(mu);
    changedNow = offline != value;
    offline = value;
  }
  if (changedNow && value) ++outages;
  if (changedNow) poke();
}

bool Engine::Impl::healthy(const Context& ctx) {
  std::shared_ptr<API> client;
  {
    MutexLock lk(mu);
    client = api;
  }
  return client && client->Online(ctx);
}

bool Engine::Impl::waitOnline(const Context& ctx) {
  for (;;) {
    if (!sleepCtx(ctx, 5s)) return false;
    if (healthy(ctx)) {
      setOffline(false);
      return true;
    }
  }
}

}  // namespace bv
