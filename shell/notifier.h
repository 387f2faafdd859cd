// Desktop notifications whose click brings the program's window up.
#pragma once

#include <functional>
#include <memory>
#include <string>

namespace bv {

class DesktopNotifier {
 public:
  // clicked runs on a thread of the notifier's own.
  explicit DesktopNotifier(std::function<void()> clicked);
  ~DesktopNotifier();
  DesktopNotifier(const DesktopNotifier&) = delete;
  DesktopNotifier& operator=(const DesktopNotifier&) = delete;

  // Shows a notification and returns at once; nothing happens where the desktop has no
  // notification service.
  void post(const std::string& title, const std::string& body);

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace bv
