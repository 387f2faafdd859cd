// What the host hands to App (page calls, drops, the tray menu) passes through here, so that
// the program can stop taking them and wait for the ones running before App ends.
#pragma once

#include <condition_variable>
#include <mutex>

namespace bv {

class CallGate {
 public:
  // Held while one call runs.
  class Pass {
   public:
    explicit Pass(CallGate* g) : gate(g) {}
    Pass(Pass&& o) noexcept : gate(o.gate) { o.gate = nullptr; }
    Pass(const Pass&) = delete;
    ~Pass() {
      if (gate) gate->leave();
    }
    explicit operator bool() const { return gate != nullptr; }

   private:
    CallGate* gate;
  };

  // A pass, or an empty one once the gate is closed.
  Pass enter() {
    std::lock_guard lk(mu);
    if (closed) return Pass(nullptr);
    ++running;
    return Pass(this);
  }
  // Takes no more calls; returns at once.
  void close() {
    std::lock_guard lk(mu);
    closed = true;
  }
  // Closes the gate and waits until no call runs.
  void drain() {
    std::unique_lock lk(mu);
    closed = true;
    idle.wait(lk, [&] { return running == 0; });
  }

 private:
  void leave() {
    std::lock_guard lk(mu);
    if (--running == 0) idle.notify_all();
  }

  std::mutex mu;
  std::condition_variable idle;
  int running = 0;
  bool closed = false;
};

}  // namespace bv
