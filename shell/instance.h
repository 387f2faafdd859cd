// One running copy of the program per user.
#pragma once

#include <functional>
#include <memory>
#include <string>

namespace bv {

class SingleInstance {
 public:
  // Becomes the running copy for id, or, when one runs, tells it of this launch.
  explicit SingleInstance(const std::string& id);
  ~SingleInstance();
  SingleInstance(const SingleInstance&) = delete;
  SingleInstance& operator=(const SingleInstance&) = delete;

  // Another copy runs and was told (or could not be told); this launch should end.
  bool secondary() const { return secondary_; }
  // Calls fn on a thread of the guard for every later launch; call once, in the running copy.
  // Later launches get answer (on Linux), to print as this launch did.
  void onLaunch(std::function<void()> fn, std::string answer = "");
  // In a later launch: what the running copy answered; empty for nothing.
  const std::string& answer() const { return answer_; }
  // The running copy is ending: fn is no longer called (its thread has ended when this
  // returns), and a later launch waits for this copy to end and then runs.
  void endLaunches();

 private:
  struct State;
  std::unique_ptr<State> s_;
  bool secondary_ = false;
  std::string answer_;
};

}  // namespace bv
