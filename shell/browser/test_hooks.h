// The browser host's test surface under /_test/ (behind the run's secret): deliver a drop, read
// what was opened, how often the page was brought up, the tabs and the title.
#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "service/loopback_server.h"
#include "shell/browser/event_streams.h"
#include "shell/browser/tab_tray.h"

namespace bv {

class TestHooks {
 public:
  using Dropped = std::function<void(std::vector<std::string> paths)>;
  // Adds POST /_test/drop (to dropped) and GET /_test/state.
  void route(LoopbackServer& server, Dropped dropped, EventStreams& tabs, TabTray& tray);
  // Records an address that would have gone to the desktop's browser or a tab.
  void opened(const std::string& url);
  // Counts a bringing up of the page.
  void shown();

 private:
  std::mutex mu_;
  std::vector<std::string> opened_;
  int shown_ = 0;
};

}  // namespace bv
