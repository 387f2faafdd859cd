/*
 * Builds complete HTML pages as one string. esc and byteText turn values into text for the markup
 * a caller assembles; writePage then wraps that markup in the shared head, style and header bar
 * and fills in the answer. It escapes the title itself but inserts the body markup unchanged.
 */
#include "devservice/html.h"

#include <cstdio>

namespace bv::dev {
namespace {

const char* const kStyle = R"css(
body{margin:0;font-family:"Segoe UI",system-ui,sans-serif;background:#F6F7F9;color:#14171A}
header{background:#243B53;color:#fff;padding:14px 24px;font-weight:600}
header a{color:#fff;text-decoration:none}
main{max-width:960px;margin:24px auto;padding:0 16px}
.card{background:#fff;border:1px solid #E6E9ED;border-radius:10px;padding:20px;margin-bottom:16px}
.muted{color:#646D77;font-size:14px}
.badge{display:inline-block;font-size:12px;padding:2px 8px;border-radius:9px;background:#E6E9ED}
.grid{display:flex;flex-wrap:wrap;gap:8px;margin-top:8px}
.grid img{height:120px;border-radius:6px;background:#E6E9ED}
.wide img{height:240px}
.center{max-width:420px;margin:64px auto;text-align:center}
button{font:inherit;padding:8px 20px;border-radius:8px;border:1px solid #243B53;cursor:pointer}
.allow{background:#243B53;color:#fff}.deny{background:#fff;color:#243B53}
)css";

}  // namespace

std::string esc(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (char c : s) {
    // Each input character is looked at once, so the & of an entity added here is not escaped a
    // second time. With both quote marks replaced, the result fits attributes in either quoting.
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      default: out += c;
    }
  }
  return out;
}

void writePage(httplib::Response& res, int status, const std::string& title,
               const std::string& bodyHTML) {
  res.status = status;
  res.set_header("Cache-Control", "no-store");
  res.set_header("Referrer-Policy", "no-referrer");
  res.set_header("X-Content-Type-Options", "nosniff");
  res.set_content(
      "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">"
      "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">"
      "<title>" +
          esc(title) + "</title><style>" + kStyle +
          "</style></head><body>"
          "<header><a href=\"/studio.html\">Brimvale</a></header><main>" +
          bodyHTML + "</main></body></html>\n",
      "text/html; charset=utf-8");
}

std::string byteText(int64_t n) {
  const char* units[] = {"B", "KB", "MB", "GB", "TB"};
  double v = static_cast<double>(n);
  int u = 0;
  // Units step by 1000, not 1024: 1500000 becomes 1500, then 1.5 with u at 2, printed as 1.5 MB.
  // The u test keeps the index inside units, so larger values stay in TB; a negative n is printed
  // in plain bytes.
  while (v >= 1000 && u < 4) {
    v /= 1000;
    ++u;
  }
  char buf[32];
  std::snprintf(buf, sizeof buf, u == 0 ? "%.0f %s" : "%.1f %s", v, units[u]);
  return buf;
}

}  // namespace bv::dev
