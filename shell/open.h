// Opening an address in the user's default browser.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "base/error.h"

namespace bv {

// Hands addresses to the desktop's opener (xdg-open), run directly, never through a shell. On
// Linux the opener gets only the file:// path of a small redirect page, written 0600 into the
// user's private runtime folder, so no address (nor a secret in one) shows in a process list.
// The pages go when forget() is called (their address was used) or the opener ends.
class BrowserOpener {
 public:
  BrowserOpener() = default;
  ~BrowserOpener() { forget(); }
  BrowserOpener(const BrowserOpener&) = delete;
  BrowserOpener& operator=(const BrowserOpener&) = delete;

  // An error when there is no opener, it could not start or it failed at once.
  Error open(const std::string& url);
  void forget();

 private:
  std::mutex mu_;
  std::vector<std::string> pages_;
};

}  // namespace bv
