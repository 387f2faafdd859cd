/*
 * Builds the program's parts in order, runs the host's loop and takes the parts down again. An end
 * request sets ending under mu and reaches App only while hostUp is set.
 */
#include "app/program.h"

namespace bv {

Program::Program(ProgramOptions o) : opts(std::move(o)) {}

Program::~Program() { stop(); }

Result<bool> Program::start() {
  ends = std::make_unique<EndRequests>([this] { requestEnd(); });

  instance = std::make_unique<SingleInstance>(opts.instanceID);
  if (instance->secondary()) return false;

  awake = std::make_unique<KeepAwake>();
  app_ = std::make_unique<App>(opts.app);
  EngineDeps engineDeps = std::move(opts.engine);
  engineDeps.folder = opts.app.folder;
  engineDeps.clock = opts.app.clock;
  engineDeps.uploading = [a = awake.get()](bool on) { a->set(on); };
  App* a = app_.get();
  a->setEngine(NewEngine([a] { a->emit(); }, [a](const Job& j) { a->jobFinished(j); },
                         std::move(engineDeps)));

  Result<std::unique_ptr<Shell>> host = opts.openHost(*app_);
  if (host.err) return host.err;
  host_ = std::move(host.value);

  app_->start(*host_);
  {
    std::lock_guard lk(mu);
    hostUp = true;
    // A request that came before hostUp was set could only leave its mark, so it is acted on here.
    if (ending) app_->Quit();
  }
  instance->onLaunch([a] { a->secondLaunch(); }, opts.launchAnswer ? opts.launchAnswer() : "");
  app_->startUp(opts.background);
  if (!opts.folders.empty()) app_->dropped(opts.folders);
  return true;
}

Error Program::run() {
  {
    // The lock is let go before the loop starts, or requestEnd could not take it while the host
    // runs.
    std::lock_guard lk(mu);
    if (ending) return {};
  }
  return host_->run();
}

void Program::requestEnd() {
  std::lock_guard lk(mu);
  ending = true;
  if (hostUp) app_->Quit();
}

void Program::stop() {
  if (instance) instance->endLaunches();
  if (app_) app_->stop();
  {
    std::lock_guard lk(mu);
    // Cleared before the host and App are destroyed, because end requests may still arrive until
    // ends is reset.
    hostUp = false;
  }
  host_.reset();
  app_.reset();
  awake.reset();
  instance.reset();
  ends.reset();
}

}  // namespace bv
