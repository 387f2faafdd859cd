// Reaches into an Engine's fields for tests.
#pragma once

#include "engine/internal.h"

namespace bv {

// Dependencies for a test engine: no activity probe, the given folder and clock.
inline EngineDeps testDeps(AppFolder folder, const Clock* clock = &realClock()) {
  EngineDeps d;
  d.clock = clock;
  d.userBusy = nullptr;
  d.folder = std::move(folder);
  return d;
}

struct EngineTest {
  static std::vector<std::shared_ptr<Job>>& jobs(Engine& e) NO_THREAD_SAFETY_ANALYSIS {
    return internals(e).jobs;  // the caller holds mu(e)
  }
  static Mutex& mu(Engine& e) { return internals(e).mu; }
  static void markDirty(Engine& e) {
    Engine::Impl& in = internals(e);
    MutexLock lk(in.mu);
    in.dirty = true;
  }
  static void addSampleAt(Engine& e, std::chrono::steady_clock::time_point t, int64_t n) {
    Engine::Impl& in = internals(e);
    MutexLock lk(in.speedMu);
    in.samples.push_back({t, n});
  }
  static size_t sampleCount(Engine& e) {
    Engine::Impl& in = internals(e);
    MutexLock lk(in.speedMu);
    return in.samples.size();
  }
  // A client for the bookkeeping that asks for one; no run loop is started.
  static void setClient(Engine& e, std::shared_ptr<API> api) {
    Engine::Impl& in = internals(e);
    MutexLock lk(in.mu);
    in.api = std::move(api);
  }
  static int inFlightLimit(Engine& e) { return internals(e).window.limit(); }
  // The most photos one pass of the run loop holds busy while the in-flight bound is at most
  // limit: each worker numbered up to it sends one and registers up to kTails more.
  static int onePassBusy(int limit) { return (limit + 1) * int(kTails + 1); }
  static void setOffline(Engine& e, bool off) { internals(e).setOffline(off); }
  static void setOffline(Engine& e, bool off, std::string notice) {
    Engine::Impl& in = internals(e);
    MutexLock lk(in.mu);
    in.offline = off;
    in.notice = std::move(notice);
  }
};

}  // namespace bv
