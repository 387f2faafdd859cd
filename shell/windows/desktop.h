// The desktop's own folder picker and clipboard (Windows).
#pragma once

#include <optional>
#include <string>

namespace bv {

// The system's folder picker, owned by no window: folders only, one, new folders allowed.
// Runs on the calling thread (not the UI thread); nullopt when cancelled or failed.
std::optional<std::string> pickFolder(const std::string& title);
// Puts text on the clipboard; whether it was taken.
bool putOnClipboard(const std::string& text);

}  // namespace bv
