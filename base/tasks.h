// Threads that belong to an owner: joined when the group is destroyed.
#pragma once

#include <atomic>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <thread>

namespace bv {

class TaskGroup {
 public:
  TaskGroup() = default;
  TaskGroup(const TaskGroup&) = delete;
  TaskGroup& operator=(const TaskGroup&) = delete;
  ~TaskGroup() { joinAll(); }

  // Starts fn on a new thread; threads that have already ended are joined first.
  void spawn(std::function<void()> fn);
  // Joins every thread started so far.
  void joinAll();

 private:
  struct Task {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> ended;
  };
  void reap();
  std::mutex mu_;
  std::list<Task> tasks_;
};

}  // namespace bv
