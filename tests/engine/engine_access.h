// Reaches into an Engine's fields for tests.
#pragma once

#include "engine/engine.h"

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
  static std::vector<std::shared_ptr<Job>>& jobs(Engine& e) { return e.jobs; }
  static Mutex& mu(Engine& e) { return e.mu; }
  static void markDirty(Engine& e) {
    MutexLock lk(e.mu);
    e.dirty = true;
  }
  static void addSampleAt(Engine& e, std::chrono::steady_clock::time_point t, int64_t n) {
    MutexLock lk(e.speedMu);
    e.samples.push_back({t, n});
  }
  static size_t sampleCount(Engine& e) {
    MutexLock lk(e.speedMu);
    return e.samples.size();
  }
  static void setOffline(Engine& e, bool off, std::string notice) {
    MutexLock lk(e.mu);
    e.offline = off;
    e.notice = std::move(notice);
  }
};

}  // namespace bv
