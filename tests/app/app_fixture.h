// An App with the fake host, its own application folder and a clock the test releases.
#pragma once

#include <gtest/gtest.h>

#include <condition_variable>
#include <memory>
#include <mutex>

#include "app/app.h"
#include "shell/fake/fake_shell.h"
#include "tests/support/config_sandbox.h"
#include "tests/support/wait.h"

namespace bv {

// Each sleep waits until the test releases it (or its context ends), and records what it asked.
class GateClock : public Clock {
 public:
  Error sleep(const Context& ctx, std::chrono::nanoseconds d) const override {
    std::unique_lock lk(mu_);
    asked_.push_back(d);
    size_t mine = asked_.size();
    cv_.notify_all();
    while (released_ < mine) {
      if (ctx.done()) return ctx.err();
      cv_.wait_for(lk, std::chrono::milliseconds(2));
    }
    return {};
  }
  // Lets the oldest waiting sleep end; does nothing when none waits.
  void release() {
    std::lock_guard lk(mu_);
    if (released_ < asked_.size()) ++released_;
    cv_.notify_all();
  }
  // Waits until n sleeps have been asked for.
  bool asked(size_t n) {
    return bvtest::waitFor([&] {
      std::lock_guard lk(mu_);
      return asked_.size() >= n;
    });
  }
  std::vector<std::chrono::nanoseconds> all() {
    std::lock_guard lk(mu_);
    return asked_;
  }

 private:
  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  mutable std::vector<std::chrono::nanoseconds> asked_;
  size_t released_ = 0;
};

class AppTest : public ::testing::Test {
 protected:
  void TearDown() override { app.reset(); }

  // deps.clock defaults to the gate clock; the engine's waits run fast.
  void makeApp(AppDeps deps = {}) {
    if (deps.clock == &realClock()) deps.clock = &gate;
    deps.folder = folder;
    if (deps.siteBase.empty()) deps.siteBase = "https://brimvale.example";
    if (deps.apiBase.empty()) deps.apiBase = "http://127.0.0.1:9";  // nothing listens there
    deps.autostart = [this](bool on) { autostart.push_back(on); };
    app = std::make_unique<App>(deps);
    App* a = app.get();  // `app` is already empty while the App ends
    EngineDeps engineDeps;
    engineDeps.clock = &fast;
    engineDeps.userBusy = nullptr;
    engineDeps.folder = folder;
    a->setEngine(NewEngine([a] { a->emit(); }, [a](const Job& j) { a->jobFinished(j); },
                           std::move(engineDeps)));
    app->start(shell);
  }
  // The views pushed so far.
  std::vector<Json> views() {
    std::vector<Json> out;
    for (auto& e : shell.events("view")) out.push_back(Json(e.value));
    return out;
  }
  static AppDeps apiAt(const std::string& base) {
    AppDeps d;
    d.apiBase = base;
    return d;
  }
  // Lets pushes run until n views were sent.
  bool pushes(size_t n) {
    return bvtest::waitFor([&] {
      if (views().size() >= n) return true;
      gate.release();
      return false;
    });
  }

  bvtest::ConfigSandbox sandbox;
  AppFolder folder = AppFolder::fromEnvironment();  // inside the sandbox
  GateClock gate;
  FastClock fast{1000};
  FakeShell shell;
  std::vector<bool> autostart;
  std::unique_ptr<App> app;
};

}  // namespace bv
