// The engine's insides, for its own files and its tests: the run loop's wake signal, the
// locks and what they guard, the scheduler and the item pipeline.
#pragma once

#include <atomic>
#include <condition_variable>
#include <deque>
#include <thread>

#include "base/mutex.h"
#include "base/semaphore.h"
#include "base/tasks.h"
#include "engine/engine.h"
#include "engine/inflight.h"
#include "engine/journal.h"
#include "service/rate_limit.h"
#include "service/reader.h"

namespace bv {

struct Turn;

// Originals in flight at once: the bound starts where a distant fast link needs it and shrinks
// within seconds where the link does not gain from it.
inline constexpr int kMinInFlight = 2, kMaxInFlight = 12, kFirstInFlight = 6;
// Photos of one worker that may still be registering while it sends the next.
inline constexpr size_t kTails = 2;

// A queue of capacity one whose sends never block.
class WakeSignal {
 public:
  void send();
  // Waits for a send, for d at most, or until ctx ends; true when a send was taken.
  bool wait(const Context& ctx, std::chrono::nanoseconds d);

 private:
  Mutex mu_;
  std::condition_variable cv_;
  bool full_ GUARDED_BY(mu_) = false;
};

// The operations of Engine, with the state they share.
struct Engine::Impl {
  Impl(Changed changed, Finished onFinish, EngineDeps deps);
  ~Impl();
  Impl(const Impl&) = delete;
  Impl& operator=(const Impl&) = delete;

  // Engine's operations, as engine.h describes them.
  void SetAPI(std::shared_ptr<API> api, std::shared_ptr<Me> me);
  Error Start(const Context& ctx, const std::string& title, const std::string& date,
              const std::string& galleryID, const std::string& galleryTitle);
  void Pause(const std::string& id);
  void Resume(const std::string& id);
  void Retry(const std::string& id);
  void Cancel(const std::string& id);
  void Dismiss(const std::string& id);
  Error UpdateSettings(const Settings& s);
  void ClearNotice();
  bool TakeSignedOut();
  void SetPending(std::shared_ptr<Scan> scan);
  void SetPendingDate(const std::shared_ptr<Scan>& scan, const std::string& date);
  std::string UnfinishedJob(const Scan& scan, const std::string& galleryID,
                            const std::string& title);
  // The newest job that took the same folder: a photo of the same path, or the same title and
  // count of photos.
  std::optional<EarlierUpload> earlierUpload(const Scan& scan) REQUIRES(mu);
  ViewSet Views();
  BusyState Busy();
  void addBytes(int64_t n);
  double speed() { return speedNow().perSec; }
  // The speed and how many seconds of samples it stands on.
  struct SpeedNow {
    double perSec = 0;
    double span = 0;
  };
  SpeedNow speedNow();
  // Forgets the samples: a stretch of uploads begins or ends.
  void clearSamples();
  Settings settingsNow();
  Error Flush() { return saveNow(); }
  Error Stop();
  void poke() EXCLUDES(mu);

  Job* find(const std::string& id) REQUIRES(mu);
  void saverLoop(const Context& ctx);
  Error saveNow();
  // Writes the job list unless a save since the item's busy mark holds it already.
  void saveBusy(uint64_t mark);
  // One pass of the run loop at a time.
  void endRun() REQUIRES(runMu);
  void startRun() REQUIRES(runMu);
  void endTasks();
  void restart();

  // Scheduler.
  void runLoop(const Context& ctx);
  void runJob(const Context& runCtx, const std::shared_ptr<Job>& job);
  void worker(int n, const Context& ctx, const Context& prepared, const CancelFn& cancel,
              const std::shared_ptr<Job>& job, size_t& cursor);
  std::optional<Turn> readyFirst(int n, const Context& ctx, const Context& prepared, Job& job,
                                 size_t& cursor);
  bool slowed(int n);
  bool userIsBusy();  // and slow_when_busy set
  std::shared_ptr<Item> nextWaiting(Job& job, size_t& cursor) REQUIRES(mu);
  bool prepareJob(const Context& ctx, Job& job);
  bool checkUnsure(const Context& ctx, const API& client, Job& job);
  Error prepareStep(const Context& ctx, const API& client, Job& job);
  void failJob(Job& job, const Error& err);
  Error withRetry(const Context& ctx, const std::function<Error()>& step);
  bool sleepCtx(const Context& ctx, std::chrono::nanoseconds d);
  void setOffline(bool value);
  // Whether the service's health check answers now.
  bool healthy(const Context& ctx);
  bool waitOnline(const Context& ctx);

  // Item pipeline. readyItem changes nothing the views show; doItem records the outcome.
  Turn readyItem(const Context& ctx, Job& job, int worker, std::shared_ptr<Item> item);
  void doItem(const Context& ctx, Job& job, Turn& turn, const CancelFn& cancelJob);
  Error uploadBody(const Context& ctx, const API& client, Turn& turn, int body, const Opener& open,
                   int64_t size, const std::function<void(int64_t)>& progress);
  void trace(const Turn& turn, const char* step, int body, bool begin);
  void sentNow(int64_t n);  // body bytes gone out: the speed and the in-flight bound
  // lasting: the file itself is at fault, so another attempt fails the same way.
  void failItem(Item& item, const std::string& msg, bool lasting = false);
  void itemFailed(const Context& ctx, Job& job, Item& item, const Error& err,
                  const CancelFn& cancelJob);

  Mutex mu;
  std::shared_ptr<API> api GUARDED_BY(mu);
  std::shared_ptr<Me> me GUARDED_BY(mu);
  std::vector<std::shared_ptr<Job>> jobs GUARDED_BY(mu);
  std::shared_ptr<Scan> pending GUARDED_BY(mu);
  std::optional<EarlierUpload> pendingEarlier GUARDED_BY(mu);  // of pending, found when set
  std::string pendingDate GUARDED_BY(mu);  // the most common capture date of pending's photos
  Settings settings GUARDED_BY(mu);
  bool offline GUARDED_BY(mu) = false;
  std::atomic<uint64_t> outages{0};  // times the engine went offline
  std::string notice GUARDED_BY(mu);
  bool signedOut GUARDED_BY(mu) = false;
  WakeSignal wake;
  Mutex runMu ACQUIRED_BEFORE(mu);  // one restart at a time
  CancelFn stopRun GUARDED_BY(runMu);
  std::thread runner GUARDED_BY(runMu);  // the current pass
  Changed changed;
  Finished onFinish;

  struct speedSample {
    std::chrono::steady_clock::time_point t;
    int64_t n;
  };
  Mutex speedMu;
  std::deque<speedSample> samples GUARDED_BY(speedMu);

  Semaphore prepSem{2};
  // Originals sent at once, from the PUT's start to its answer. There is one worker more than
  // the bound: a worker whose photo is ready waits here and starts the moment another's body
  // is answered.
  InFlight window{kMinInFlight, kMaxInFlight, kFirstInFlight};
  bool dirty GUARDED_BY(mu) = false;
  // Items marked busy so far, and how many of those marks the last written list holds.
  uint64_t busyMarks GUARDED_BY(mu) = 0;
  uint64_t savedMarks GUARDED_BY(mu) = 0;
  // What `uploading` was last told; answers are numbered under mu so a late one is not told.
  void reportUploading() EXCLUDES(mu);
  uint64_t uploadingAsked GUARDED_BY(mu) = 0;
  Mutex uploadingMu;  // taken without mu
  uint64_t uploadingTold GUARDED_BY(uploadingMu) = 0;
  bool uploadingOn GUARDED_BY(uploadingMu) = false;

  Mutex saveMu ACQUIRED_BEFORE(mu);  // one save at a time, so the newest snapshot lands last

  EngineDeps deps;
  RateLimit putLimit{*deps.clock};  // every storage PUT's body
  // The limit of the settings, or the one the deps give instead.
  void applyLimit(const Settings& s);
  JobJournal journal GUARDED_BY(saveMu){deps.folder};  // jobs.json and its journal
  Context life = Context::background();                // ends when the engine is destroyed
  CancelFn endLife;
  TaskGroup tasks;
};

Engine::Impl& internals(Engine& e);

}  // namespace bv
