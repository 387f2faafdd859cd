// The system's requests to end the program (SIGTERM, SIGINT).
#pragma once

#include <functional>
#include <memory>

namespace bv {

// While it lives, calls fn (on a thread of its own) for every request to end, on whichever
// thread the signal arrives.
class EndRequests {
 public:
  explicit EndRequests(std::function<void()> fn);
  ~EndRequests();
  EndRequests(const EndRequests&) = delete;
  EndRequests& operator=(const EndRequests&) = delete;

 private:
  struct State;
  std::unique_ptr<State> s_;
};

}  // namespace bv
