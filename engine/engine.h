// The upload engine: jobs, the pending scan, settings and the run loop.
#pragma once

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/appdir.h"
#include "base/clock.h"
#include "base/context.h"
#include "base/mutex.h"
#include "base/semaphore.h"
#include "base/settings.h"
#include "base/tasks.h"
#include "engine/job.h"
#include "engine/views.h"
#include "photos/scan.h"
#include "platform/system.h"
#include "service/reader.h"

namespace bv {

class API;
struct Me;
struct Turn;
class Engine;
struct EngineDeps;
std::unique_ptr<Engine> NewEngine(std::function<void()> changed,
                                  std::function<void(const Job&)> onFinish, EngineDeps deps);

// A step of a photo on a worker as it begins or ends, for diagnostics.
struct TraceStep {
  int worker = 0;
  std::string photo;  // the photo's path
  // "take", "prepSem", "prepare", "link", "sendSem", "put", "sent" (the body's last byte read),
  // "complete", "addPhoto", "done".
  const char* step = "";
  int body = -1;  // 0 thumbnail, 1 web rendition, 2 original file; -1 for the photo itself
  bool begin = true;
};

// What the engine needs from outside; tests replace the waits, the activity probe and the folder.
struct EngineDeps {
  const Clock* clock = &realClock();
  // Empty: never busy. The default asks a display connection of its own.
  std::function<bool()> userBusy = [probe = std::make_shared<IdleProbe>()] { return probe->userBusy(); };
  AppFolder folder = AppFolder::fromEnvironment();  // settings.json, jobs.json
  std::function<void(const TraceStep&)> trace;      // empty: no trace
  // Told true when a job starts uploading and false when none is (paused, finished, cancelled,
  // waiting for the network, signed out); called in order, never with mu held, and quick.
  std::function<void(bool)> uploading;
};

// The notice shown while the job list cannot be saved.
inline constexpr const char* kSaveFailedNotice =
    "Could not save the upload list. Check the free disk space.";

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

class Engine {
 public:
  using Changed = std::function<void()>;
  using Finished = std::function<void(const Job&)>;

  Engine(Changed changed, Finished onFinish, EngineDeps deps);
  ~Engine();
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  // Ends the current pass of the run loop and waits for it, then starts a new pass when a client
  // is given. Pause, Cancel and SetAPI must not be called from the engine's own callbacks.
  void SetAPI(std::shared_ptr<API> api, std::shared_ptr<Me> me);

  // Job control. Start makes a job of the pending scan, creating the gallery when no
  // gallery identifier is given; the others address a job by identifier.
  Error Start(const Context& ctx, const std::string& title, const std::string& date,
              const std::string& galleryID, const std::string& galleryTitle);
  void Pause(const std::string& id);
  void Resume(const std::string& id);
  void Retry(const std::string& id);
  void Cancel(const std::string& id);
  void Dismiss(const std::string& id);
  // Stores the settings and writes settings.json; the error of the write.
  Error UpdateSettings(const Settings& s);
  void ClearNotice();
  // Whether the service refused the device since the last call.
  bool TakeSignedOut();
  void SetPending(std::shared_ptr<Scan> scan);
  void ClearPending() { SetPending(nullptr); }
  // The oldest unfinished (running or paused) job that holds exactly the photos of scan, by
  // path, and goes into galleryID or, when that is empty, into a new gallery titled title;
  // empty when there is none. For a program that resumes its own job after a stop.
  std::string UnfinishedJob(const Scan& scan, const std::string& galleryID,
                            const std::string& title);

  struct ViewSet {
    std::vector<JobView> jobs;  // newest first
    std::optional<ScanView> pending;
    bool offline = false;
    std::string notice;
  };
  ViewSet Views();
  struct BusyState {
    bool running = false, paused = false, done = false;
  };
  BusyState Busy();

  // Records n bytes sent just now.
  void addBytes(int64_t n);
  // Bytes per second over all uploads.
  double speed();

  Settings settingsNow();

  // Writes the job list now when it changed; for programs that end on their own.
  Error Flush() { return saveNow(); }
  // Ends the run loop and every task of the engine, then writes the job list once more.
  Error Stop();

  // Wakes the run loop and reports a change.
  void poke() EXCLUDES(mu);

 private:
  friend struct EngineTest;
  friend std::unique_ptr<Engine> NewEngine(Changed, Finished, EngineDeps);

  Job* find(const std::string& id) REQUIRES(mu);
  void saverLoop(const Context& ctx);
  Error saveNow();
  // One pass of the run loop at a time.
  void endRun() REQUIRES(runMu);
  void startRun() REQUIRES(runMu);
  void endTasks();
  void restart();

  // Scheduler.
  void runLoop(const Context& ctx);
  void runJob(const Context& runCtx, const std::shared_ptr<Job>& job);
  void worker(int n, const Context& ctx, const CancelFn& cancel, const std::shared_ptr<Job>& job,
              size_t& cursor);
  bool slowed(int n);
  std::shared_ptr<Item> nextWaiting(Job& job, size_t& cursor) REQUIRES(mu);
  bool prepareJob(const Context& ctx, Job& job);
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
  void failItem(Item& item, const std::string& msg);
  void itemFailed(const Context& ctx, Job& job, Item& item, const Error& err,
                  const CancelFn& cancelJob);

  Mutex mu;
  std::shared_ptr<API> api GUARDED_BY(mu);
  std::shared_ptr<Me> me GUARDED_BY(mu);
  std::vector<std::shared_ptr<Job>> jobs GUARDED_BY(mu);
  std::shared_ptr<Scan> pending GUARDED_BY(mu);
  Settings settings GUARDED_BY(mu);
  bool offline GUARDED_BY(mu) = false;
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
  // Originals sent at once. One fewer than the workers: a worker whose photo is ready waits
  // here and starts the moment another's body ends, so the workers do not fall into step and
  // all wait on their photos' last calls while the link idles.
  Semaphore sendSem{3};
  bool dirty GUARDED_BY(mu) = false;
  // What `uploading` was last told; answers are numbered under mu so a late one is not told.
  void reportUploading() EXCLUDES(mu);
  uint64_t uploadingAsked GUARDED_BY(mu) = 0;
  Mutex uploadingMu;  // taken without mu
  uint64_t uploadingTold GUARDED_BY(uploadingMu) = 0;
  bool uploadingOn GUARDED_BY(uploadingMu) = false;

  Mutex saveMu ACQUIRED_BEFORE(mu);  // one save at a time, so the newest snapshot lands last

  EngineDeps deps;
  Context life = Context::background();  // ends when the engine is destroyed
  CancelFn endLife;
  TaskGroup tasks;
};

// Reads settings.json and jobs.json and starts the saver; the run loop starts with SetAPI.
inline std::unique_ptr<Engine> NewEngine(Engine::Changed changed, Engine::Finished onFinish) {
  return NewEngine(std::move(changed), std::move(onFinish), EngineDeps{});
}

// A version-4 UUID text from the secure random source.
std::string newID();

}  // namespace bv
