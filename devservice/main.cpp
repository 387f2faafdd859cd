// brimvale-devservice: the stand-in gallery service. See README.md.
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "devservice/options.h"
#include "devservice/service.h"

#ifndef BRIMVALE_API_BASE
#define BRIMVALE_API_BASE "http://127.0.0.1:8417"
#endif

namespace {

volatile std::sig_atomic_t stopSignal = 0;

void onSignal(int) { stopSignal = 1; }

int fail(const std::string& text) {
  std::fprintf(stderr, "brimvale-devservice: %s\n", text.c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace bv::dev;
  Config cfg;
  std::string err;
  std::vector<std::string> args(argv + 1, argv + argc);
  if (wantsHelp(args)) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  if (!parseOptions(args, portOfURL(BRIMVALE_API_BASE), cfg, err)) return fail(err);

  std::error_code ec;
  std::filesystem::create_directories(cfg.dataDir, ec);
  if (ec) return fail("cannot create " + cfg.dataDir + ": " + ec.message());
  auto store = Store::open((std::filesystem::path(cfg.dataDir) / "devservice.db").string(), err);
  if (!store) return fail("cannot open the database: " + err);

  Service svc(cfg, std::move(store));
  if (!svc.bind(err)) return fail(err);

  std::signal(SIGTERM, onSignal);
  std::signal(SIGINT, onSignal);
  std::signal(SIGPIPE, SIG_IGN);
  std::thread server([&] { svc.run(); });
  std::printf("listening on %s\n", svc.baseURL().c_str());
  std::fflush(stdout);

  while (!stopSignal) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  // Idle kept-alive connections would hold the server's threads for seconds; everything is
  // already on disk (each statement commits, bodies are renamed into place), so a short grace
  // is enough before leaving without them.
  std::atomic<bool> done{false};
  std::thread stopper([&] {
    svc.stop();
    server.join();
    done = true;
  });
  for (int i = 0; i < 50 && !done; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  if (!done) std::_Exit(0);
  stopper.join();
  return 0;
}
