// The desktop's own folder picker and clipboard (Windows).
#pragma once

#include <windows.h>

#include <optional>
#include <string>

namespace bv {

// The system's folder picker, owned by no window: folders only, one, new folders allowed.
// Runs on the calling thread (not the UI thread); nullopt when cancelled or failed.
std::optional<std::string> pickFolder(const std::string& title);
// Puts text on the clipboard with `owner` (a window of the calling thread) as its owner;
// whether it was taken.
bool putOnClipboard(HWND owner, const std::string& text);

}  // namespace bv
