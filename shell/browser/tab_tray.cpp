/*
 * Turns a picture and a tooltip into JSON strings that EventStreams keeps under "icon" and
 * "title". The tooltip is also held here under mu_, to skip repeats and to answer tooltip().
 */
#include "shell/browser/tab_tray.h"

#include <cstdint>

#include "base/json.h"

namespace bv {

namespace {

// With padding.
std::string base64(std::string_view in) {
  static const char table[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  size_t i = 0;
  for (; i + 2 < in.size(); i += 3) {
    uint32_t v = uint8_t(in[i]) << 16 | uint8_t(in[i + 1]) << 8 | uint8_t(in[i + 2]);
    for (int s = 18; s >= 0; s -= 6) out += table[(v >> s) & 63];
  }
  if (size_t rest = in.size() - i) {
    // One or two bytes are left. The single byte "M" (0x4D) gives the indexes 19 and 16, then
    // padding: "TQ==".
    uint32_t v = uint8_t(in[i]) << 16 | (rest > 1 ? uint8_t(in[i + 1]) << 8 : 0);
    out += table[(v >> 18) & 63];
    out += table[(v >> 12) & 63];
    out += rest > 1 ? table[(v >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

}  // namespace

void TabTray::setIcon(const std::string& png) {
  tabs_.keep("icon", encodeJSONCompact(Json("data:image/png;base64," + base64(png))));
}

void TabTray::setTooltip(const std::string& text) {
  {
    std::lock_guard lk(mu_);
    if (tooltip_ == text) return;
    tooltip_ = text;
  }
  // Sent after mu_ is released, so tooltip() need not wait for the streams.
  tabs_.keep("title", encodeJSONCompact(Json(text)));
}

std::string TabTray::tooltip() {
  std::lock_guard lk(mu_);
  return tooltip_;
}

}  // namespace bv
