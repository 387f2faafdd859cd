// The tray's stand-in in a browser tab: the picture becomes the tab's icon and the tooltip its
// title, kept for tabs that connect later.
#pragma once

#include <mutex>
#include <string>

#include "shell/browser/event_streams.h"

namespace bv {

class TabTray {
 public:
  explicit TabTray(EventStreams& tabs) : tabs_(tabs) {}
  void setIcon(const std::string& png);
  void setTooltip(const std::string& text);
  std::string tooltip();

 private:
  EventStreams& tabs_;
  std::mutex mu_;
  std::string tooltip_;
};

}  // namespace bv
