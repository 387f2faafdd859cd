// brimvale-uploader: the uploader in its desktop window, or with its page in a browser tab.
//   --background        start without bringing the page up
//   --browser           the page in a browser tab even where the window could open
//   --frontend DIR      serve the page from DIR instead of the built-in copy (development)
//   --add-folder PATH   scan PATH once started, as a drop would
//   --test-hooks        the test surface under /_test/; addresses are recorded, not opened, and
//                       every wait of the application and the engine runs ten times faster
#include <atomic>
#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

#include "app/app.h"
#include "app/bridge.h"
#include "app/embedded.h"
#include "base/timetext.h"
#include "platform/args.h"
#include "platform/localtime.h"
#include "platform/signals.h"
#include "platform/sleep.h"
#include "service/config.h"
#include "shell/browser/browser_shell.h"
#ifdef BRIMVALE_WINDOW
#include "app/window.h"
#endif
#ifdef _WIN32
#include "app/windows_host.h"
#endif
#include "shell/instance.h"

namespace {

struct Options {
  bool background = false;
  bool testHooks = false;
  bool browser = false;
  std::string frontendDir;
  std::vector<std::string> folders;
};

Options parse(const std::vector<std::string>& args) {
  Options o;
  o.background = bv::hasBackground(args);
  for (size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--test-hooks")
      o.testHooks = true;
    else if (args[i] == "--browser")
      o.browser = true;
    else if (args[i] == "--frontend" && i + 1 < args.size())
      o.frontendDir = args[++i];
    else if (args[i] == "--add-folder" && i + 1 < args.size())
      o.folders.push_back(args[++i]);
  }
  return o;
}

int fail(const bv::Error& err) {
  std::string when = bv::formatRFC3339(bv::wallNow());
  std::fprintf(stderr, "%s %s\n", when.substr(0, 19).replace(10, 1, " ").c_str(),
               err.text().c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  Options opts = parse(bv::programArgs(argc, argv));

  std::atomic<bv::Shell*> running{nullptr};
  std::atomic<bool> endAsked{false};
  bv::EndRequests ends([&] {
    endAsked = true;
    if (bv::Shell* s = running.load()) s->quit();
  });

  // A second launch hands over to the running copy and ends, writing nothing.
  bv::SingleInstance instance("com.brimvale.uploader");
  if (instance.secondary()) return 0;

  bv::AppFolder folder = bv::AppFolder::fromEnvironment();
  bv::FastClock fast(10);
  const bv::Clock* clock = opts.testHooks ? &fast : &bv::realClock();
  bv::KeepAwake awake;  // the computer stays up while photos go out; outlives the engine
  bv::AppDeps appDeps;
  appDeps.folder = folder;
  appDeps.clock = clock;
  bv::App app(std::move(appDeps));
  bv::EngineDeps engineDeps;
  engineDeps.folder = folder;
  engineDeps.clock = clock;
  engineDeps.uploading = [&awake](bool on) { awake.set(on); };
  app.setEngine(bv::NewEngine([&] { app.emit(); }, [&](const bv::Job& j) { app.jobFinished(j); },
                              std::move(engineDeps)));

  std::unique_ptr<bv::Shell> shell;
#ifdef _WIN32
  {
    bv::WindowsHostOptions wo{opts.frontendDir, opts.testHooks, opts.browser};
    auto host = bv::openWindowsHost(app, wo);
    if (host.err) return fail(host.err);
    std::string address = host.value->browserAddress();
    if (!address.empty()) std::cout << "Brimvale Uploader: open " << address << std::endl;
    shell = std::move(host.value);
  }
#endif
#ifdef BRIMVALE_WINDOW
  if (!opts.browser && bv::windowHostAvailable()) {
    auto window = bv::openWindowHost(app, opts.frontendDir);
    if (window.err) return fail(window.err);
    shell = std::move(window.value);
  }
#endif
  if (!shell) {
    bv::BrowserOptions bo;
    bo.handlers = bv::handlersFor(app);
    bo.assets = bv::frontendAssets();
    bo.frontendDir = opts.frontendDir;
    bo.siteBase = bv::siteBase();
    bo.testHooks = opts.testHooks;
    auto browser = std::make_unique<bv::BrowserShell>(std::move(bo));
    if (bv::Error err = browser->listen()) return fail(err);
    std::cout << "Brimvale Uploader: open " << browser->address() << std::endl;
    shell = std::move(browser);
  }

  app.setShell(shell.get());
  running = shell.get();
  instance.onLaunch([&] { app.secondLaunch(); });
  app.startUp(opts.background);
  if (!opts.folders.empty()) app.dropped(opts.folders);

  bv::Error err = endAsked ? bv::Error() : shell->run();
  running = nullptr;
  app.stop();
  app.setShell(nullptr);
  return err ? fail(err) : 0;
}
