// Stands in for the installed program in the autostart tests: says it runs by creating the
// file named by BV_PROBE_READY, waits for SIGUSR1 (the file it was started from may be
// replaced meanwhile), then writes the start-up entry. Exit 0, or 1 with the error on stderr.
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>

#include "platform/system.h"

int main() {
  sigset_t usr1;
  sigemptyset(&usr1);
  sigaddset(&usr1, SIGUSR1);
  sigprocmask(SIG_BLOCK, &usr1, nullptr);
  const char* ready = std::getenv("BV_PROBE_READY");
  if (!ready) return 64;
  std::ofstream(ready) << "ready";
  int sig = 0;
  sigwait(&usr1, &sig);
  if (bv::Error err = bv::setAutostart(true)) {
    std::fprintf(stderr, "%s\n", err.text().c_str());
    return 1;
  }
  return 0;
}
