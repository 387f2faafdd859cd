// The upload engine: jobs, the pending scan, settings and the run loop.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/clock.h"
#include "base/context.h"
#include "base/error.h"
#include "base/settings.h"
#include "engine/job.h"
#include "engine/views.h"
#include "photos/scan.h"
#include "platform/appdir.h"
#include "platform/system.h"

namespace bv {

class API;
struct Me;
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
  std::function<bool()> userBusy = [probe = std::make_shared<IdleProbe>()] {
    return probe->userBusy();
  };
  AppFolder folder = AppFolder::fromEnvironment();  // settings.json, jobs.json
  std::function<void(const TraceStep&)> trace;      // empty: no trace
  // Told true when a job starts uploading and false when none is (paused, finished, cancelled,
  // waiting for the network, signed out); called in order, never with mu held, and quick.
  std::function<void(bool)> uploading;
  // Megabits per second for the photos' bodies in place of the setting; 0: no limit.
  std::optional<int64_t> uploadLimitMbps;
};

// The notice shown while the job list cannot be saved.
inline constexpr const char* kSaveFailedNotice =
    "Could not save the upload list. Check the free disk space.";

class Engine {
 public:
  using Changed = std::function<void()>;
  using Finished = std::function<void(const Job&)>;

  struct Impl;  // engine/internal.h
  explicit Engine(std::unique_ptr<Impl> impl);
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
  // The review's date for scan (YYYY-MM-DD or empty), when scan is still the one pending.
  void SetPendingDate(const std::shared_ptr<Scan>& scan, const std::string& date);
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
  Error Flush();
  // Ends the run loop and every task of the engine, then writes the job list once more.
  Error Stop();

  // Wakes the run loop and reports a change.
  void poke();

 private:
  friend Impl& internals(Engine& e);
  std::unique_ptr<Impl> impl_;
};

// Reads settings.json and jobs.json and starts the saver; the run loop starts with SetAPI.
inline std::unique_ptr<Engine> NewEngine(Engine::Changed changed, Engine::Finished onFinish) {
  return NewEngine(std::move(changed), std::move(onFinish), EngineDeps{});
}

// A version-4 UUID text from the secure random source.
std::string newID();

}  // namespace bv
