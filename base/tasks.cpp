/*
 * Runs functions on threads kept in a list, each with a flag its thread sets last, so that spawn
 * can join the finished ones without waiting for running work.
 */
#include "base/tasks.h"

namespace bv {

void TaskGroup::spawn(std::function<void()> fn) {
  reap();
  auto ended = std::make_shared<std::atomic<bool>>(false);
  std::thread t([fn = std::move(fn), ended] {
    fn();
    ended->store(true);
  });
  std::lock_guard lk(mu_);
  tasks_.push_back(Task{std::move(t), std::move(ended)});
}

void TaskGroup::reap() {
  std::list<Task> done;
  {
    std::lock_guard lk(mu_);
    for (auto it = tasks_.begin(); it != tasks_.end();) {
      auto next = std::next(it);
      if (it->ended->load()) done.splice(done.end(), tasks_, it);
      it = next;
    }
  }
  // Joined after the mutex is released, so other callers are not held up.
  for (auto& t : done) t.thread.join();
}

void TaskGroup::joinAll() {
  // Looks again after joining, since a task may have spawned more meanwhile.
  for (;;) {
    std::list<Task> all;
    {
      std::lock_guard lk(mu_);
      if (tasks_.empty()) return;
      all.swap(tasks_);
    }
    // A thread cannot join itself, so a task that gets here is detached.
    for (auto& t : all)
      if (t.thread.get_id() != std::this_thread::get_id())
        t.thread.join();
      else
        t.thread.detach();
  }
}

}  // namespace bv
