// The notification-area icon with its menu (Windows).
#pragma once

#include <windows.h>
// After windows.h:
#include <shellapi.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "shell/placement.h"

namespace bv {

struct TrayHandlers {
  std::function<void()> click;                 // a left click (or Enter on the icon)
  std::function<void()> open, openSite, quit;  // the menu items; open also for a balloon's click
};

// The balloon of a notification: the icon's data with title and body (cut to what fits,
// never inside a surrogate pair) and the program's icon.
NOTIFYICONDATAW balloonData(NOTIFYICONDATAW d, const std::string& title, const std::string& body);

// The shell's call for the icon (Shell_NotifyIconW unless a test records them).
using NotifyIconCall = std::function<BOOL(DWORD message, NOTIFYICONDATAW* data)>;

// Owns a hidden top-level window that receives the icon's messages, so the icon comes back
// when Explorer restarts. Every call is for the UI thread.
class Tray {
 public:
  // Until the notification area takes the icon, it is offered again every addRetryMs.
  static std::unique_ptr<Tray> create(TrayHandlers handlers, UINT addRetryMs = 2000,
                                      NotifyIconCall call = Shell_NotifyIconW);
  ~Tray();
  Tray(const Tray&) = delete;
  Tray& operator=(const Tray&) = delete;

  HWND hwnd() const { return hwnd_; }
  void setIcon(const std::string& png);
  void setTooltip(const std::string& text);
  // Shows a notification in a balloon by the icon; whether the shell took it.
  bool balloon(const std::string& title, const std::string& body);
  // The icon's place on the screen, when the shell tells it.
  std::optional<Rect> iconRect() const;

  struct Impl;

 private:
  Tray() = default;
  HWND hwnd_ = nullptr;
  std::unique_ptr<Impl> impl_;
};

// A tray icon from PNG bytes at the small-icon size for dpi; null when they are no picture.
HICON trayIconFromPNG(const std::string& png, UINT dpi);

inline constexpr const wchar_t* kTrayWindowClass = L"BrimvaleUploaderTray";
inline constexpr UINT kTrayIconMessage = WM_APP + 2;  // the icon's callback message

}  // namespace bv
