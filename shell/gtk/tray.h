// The tray item through AppIndicator (StatusNotifierItem). Without a tray host the item
// simply has nowhere to show; everything else goes on.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "base/error.h"

namespace bv {

struct TrayMenu {
  std::function<void()> open;      // "Open"
  std::function<void()> openSite;  // "Open Brimvale"
  std::function<void()> quit;      // "Quit"
};

class Tray {
 public:
  // On the UI thread. `menu` must outlive the tray.
  Tray(const std::string& title, TrayMenu* menu);
  ~Tray();
  Tray(const Tray&) = delete;
  Tray& operator=(const Tray&) = delete;

  // AppIndicator takes pictures by name from a folder: the PNG goes into a private folder
  // under the user's runtime folder, named after its contents.
  void setIcon(const std::string& png);
  void setTooltip(const std::string& text);

 private:
  struct Native;
  std::unique_ptr<Native> n_;
};

}  // namespace bv
