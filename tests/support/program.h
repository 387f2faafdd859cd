// Runs a program for a test, with its output captured and a time limit.
#pragma once

#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace bvtest {

struct ProgramEnd {
  int exitCode = -1;      // -1 when a signal ended it
  int signal = 0;         // the signal that ended it
  bool timedOut = false;  // killed because it outlived its time
  std::string out, err;   // standard output and error
};

// One child process. Its standard input is empty; env is added to the test's environment. With
// terminal, its standard output is a pseudo-terminal, as when a person runs it.
class Program {
 public:
  explicit Program(const std::vector<std::string>& argv,
                   const std::map<std::string, std::string>& env = {}, bool terminal = false);
  ~Program();  // kills it when it still runs
  Program(const Program&) = delete;
  Program& operator=(const Program&) = delete;

  bool started() const;
  void signal(int sig);
  // What it wrote to standard output so far.
  std::string out() const;
  // Waits for the end, killing it with SIGKILL after timeout.
  ProgramEnd wait(std::chrono::milliseconds timeout);

 private:
  struct State;
  std::unique_ptr<State> st_;
};

// Runs argv to its end.
ProgramEnd runProgram(const std::vector<std::string>& argv,
                      const std::map<std::string, std::string>& env = {},
                      std::chrono::milliseconds timeout = std::chrono::seconds(20),
                      bool terminal = false);

}  // namespace bvtest
