// The running program: its pieces, started in order and ended in reverse.
//
// Start:
//   1. end requests (SIGTERM, SIGINT): one that comes during start is kept and ends the run
//   2. the one-instance guard; a second launch tells the running copy and goes no further
//   3. the keep-awake hold, App and its engine (which loads the job list)
//   4. the host of the page (the window, or the tab), its calls bound to App
//   5. App's view push and start-up task, the guard's launches, the folders asked for
// End, once the host's loop has returned:
//   5. the guard takes no more launches (a later one waits, then runs); App takes no more
//      calls, its waits and service calls end, the calls running are waited for, then its
//      tasks and the engine end (the job list written)
//   4. the host closes; from here on an end request touches nothing
//   3. App, the keep-awake hold
//   2. the guard (the next launch runs)
//   1. end requests
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "app/app.h"
#include "platform/signals.h"
#include "platform/sleep.h"
#include "shell/instance.h"
#include "shell/shell.h"

namespace bv {

struct ProgramOptions {
  bool background = false;           // the page stays down at start
  std::vector<std::string> folders;  // scanned once started, as a drop would be
  std::string instanceID = "com.brimvale.uploader";
  AppDeps app;
  EngineDeps engine;  // its folder and clock are App's
  // Opens the host of the page for app; an error when none can open.
  std::function<Result<std::unique_ptr<Shell>>(App& app)> openHost;
  // What a later launch prints (the page's address in a browser tab); asked once the host is
  // open, none when empty.
  std::function<std::string()> launchAnswer;
};

class Program {
 public:
  explicit Program(ProgramOptions o);
  ~Program();  // stop()
  Program(const Program&) = delete;
  Program& operator=(const Program&) = delete;

  // Steps 1 to 5. False with a second launch (nothing else started); an error when the host
  // could not open.
  Result<bool> start();
  // The host's loop, until Quit or an end request.
  Error run();
  // The end, in reverse order; once is enough, and after a failed start too.
  void stop();
  // Ends the run; safe from any thread at any time.
  void requestEnd();
  // After a second launch: what the running copy answered, to print; empty for nothing.
  std::string told() const { return instance ? instance->answer() : ""; }

  App& app() { return *app_; }
  Shell& host() { return *host_; }

 private:
  ProgramOptions opts;

  std::mutex mu;        // guards ending and the host's use by requestEnd
  bool ending = false;  // an end was asked for
  bool hostUp = false;  // requestEnd may ask App and the host to end
  std::unique_ptr<EndRequests> ends;
  std::unique_ptr<SingleInstance> instance;
  std::unique_ptr<KeepAwake> awake;
  std::unique_ptr<App> app_;
  std::unique_ptr<Shell> host_;
};

}  // namespace bv
