// A mutex and its scoped lock that Clang's thread-safety analysis understands.
#pragma once

#include <condition_variable>
#include <mutex>

#include "base/thread_annotations.h"

namespace bv {

class CAPABILITY("mutex") Mutex {
 public:
  void lock() ACQUIRE() { m_.lock(); }
  void unlock() RELEASE() { m_.unlock(); }
  bool try_lock() TRY_ACQUIRE(true) { return m_.try_lock(); }

 private:
  friend class MutexLock;
  std::mutex m_;
};

// Holds a Mutex for its scope.
class SCOPED_CAPABILITY MutexLock {
 public:
  explicit MutexLock(Mutex& mu) ACQUIRE(mu) : lk_(mu.m_) {}
  ~MutexLock() RELEASE() {}
  MutexLock(const MutexLock&) = delete;
  MutexLock& operator=(const MutexLock&) = delete;

  // Waits on cv until done() is true; the mutex is let go meanwhile and held again on return.
  template <class Done>
  void wait(std::condition_variable& cv, Done done) {
    cv.wait(lk_, done);
  }
  // The same for d at most; the last answer of done().
  template <class Duration, class Done>
  bool waitFor(std::condition_variable& cv, Duration d, Done done) {
    return cv.wait_for(lk_, d, done);
  }

 private:
  std::unique_lock<std::mutex> lk_;
};

}  // namespace bv
