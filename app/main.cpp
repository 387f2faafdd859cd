// brimvale-uploader: the uploader in its desktop window, or with its page in a browser tab.
//   --background        start without bringing the page up
//   --browser           the page in a browser tab even where the window could open
//   --frontend DIR      serve the page from DIR instead of the built-in copy (development)
//   --add-folder PATH   scan PATH once started, as a drop would
//   --test-hooks        the test surface under /_test/; addresses are recorded, not opened, and
//                       every wait of the application and the engine runs ten times faster
#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

#include "app/app.h"
#include "app/bridge.h"
#include "app/embedded.h"
#include "app/program.h"
#include "base/timetext.h"
#include "platform/args.h"
#include "platform/localtime.h"
#include "platform/memory.h"
#include "service/config.h"
#include "shell/browser/browser_shell.h"
#include "shell/browser/session.h"
#ifdef BRIMVALE_WINDOW
#include "app/window.h"
#endif
#ifdef _WIN32
#include "app/windows_host.h"
#endif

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

// The host of the page: the Windows window or tray, the desktop window, or a browser tab.
// Sets openLine to the line printed for a browser tab.
bv::Result<std::unique_ptr<bv::Shell>> openHost(bv::App& app, const Options& opts,
                                                std::string& openLine) {
#ifdef _WIN32
  bv::WindowsHostOptions wo{opts.frontendDir, opts.testHooks, opts.browser};
  auto host = bv::openWindowsHost(app, wo);
  if (host.err) return host.err;
  std::string address = host.value->browserAddress();
  if (!address.empty()) openLine = "Brimvale Uploader: open " + address;
  return std::unique_ptr<bv::Shell>(std::move(host.value));
#else
#ifdef BRIMVALE_WINDOW
  if (!opts.browser) {
    auto window = bv::openWindowHost(app, opts.frontendDir);
    if (window.ok()) return window;
    // Without a display, or without the desktop's libraries, the page goes to a browser.
    if (!is(window.err, bv::errNoDisplay)) std::cerr << window.err.text() << std::endl;
  }
#endif
  bv::BrowserOptions bo;
  bo.handlers = bv::handlersFor(app);
  bo.assets = bv::frontendAssets();
  bo.frontendDir = opts.frontendDir;
  bo.siteBase = bv::siteBase();
  bo.testHooks = opts.testHooks;
  bo.sessionFile = bv::browserSessionFile();  // an open tab finds the next run again
  auto browser = std::make_unique<bv::BrowserShell>(std::move(bo));
  if (bv::Error err = browser->listen()) return err;
  openLine = "Brimvale Uploader: open " + browser->address();
  return std::unique_ptr<bv::Shell>(std::move(browser));
#endif
}

}  // namespace

int main(int argc, char** argv) {
  bv::returnLargeBlocksAtOnce();
  Options opts = parse(bv::programArgs(argc, argv));
  bv::FastClock fast(10);

  bv::ProgramOptions po;
  po.background = opts.background;
  po.folders = opts.folders;
  po.app.clock = opts.testHooks ? &fast : &bv::realClock();
  std::string openLine;  // printed here, and by a later launch
  po.openHost = [&](bv::App& app) {
    auto host = openHost(app, opts, openLine);
    if (!openLine.empty()) std::cout << openLine << std::endl;
    return host;
  };
  po.launchAnswer = [&openLine] { return openLine; };

  // The order of start and end is Program's (app/program.h).
  bv::Program program(std::move(po));
  bv::Result<bool> started = program.start();
  if (started.err) return fail(started.err);
  if (!started.value) {  // a second launch: the running copy was told
    if (!program.told().empty()) std::cout << program.told() << std::endl;
    return 0;
  }
  bv::Error err = program.run();
  program.stop();
  return err ? fail(err) : 0;
}
