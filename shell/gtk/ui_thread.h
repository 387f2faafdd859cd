// Hands work to the GTK main loop's thread.
#pragma once

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace bv {

class UiThread {
 public:
  // The calling thread is the UI thread.
  UiThread();
  ~UiThread();

  bool onUiThread() const { return std::this_thread::get_id() == id_; }
  // Runs fn on the UI thread later.
  void post(std::function<void()> fn);
  // Runs fn on the UI thread and returns once it ran (at once on the UI thread itself).
  // Returns without running it once the loop has stopped.
  void invoke(std::function<void()> fn);
  // Waits until done() holds or the loop has stopped. done() is read under the lock
  // that settle() holds while it records a result and wakes the waiters.
  void wait(const std::function<bool()>& done);
  void settle(const std::function<void()>& record);
  // The loop has ended: nothing more runs and every waiter returns.
  void stop();

 private:
  struct Gate {
    std::mutex mu;
    std::condition_variable cv;
    bool stopped = false;
  };
  std::thread::id id_;
  std::shared_ptr<Gate> gate_;
};

}  // namespace bv
