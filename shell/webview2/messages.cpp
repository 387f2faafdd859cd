/*
 * Turns the page's JSON text into a PageMessage, passes calls to the bridge for their replies and
 * picks the content served for a path. A parsed message comes back through answerCall with its id,
 * so the two functions must agree on what Call and BadCall mean. Nothing here touches the web
 * view.
 */
#include "shell/webview2/messages.h"

#include "shell/assets.h"
#include "shell/page_bridge.h"

namespace bv {
namespace {

using nlohmann::json;

// Text for the page: invalid UTF-8 from a file name must not throw.
std::string dump(const json& j) { return j.dump(-1, ' ', false, json::error_handler_t::replace); }

}  // namespace

PageMessage parsePageMessage(const std::string& text) {
  PageMessage m;
  // With exceptions off, bad JSON gives a discarded value, which is no object and so ends as
  // Unknown.
  json j = json::parse(text, nullptr, false);
  if (!j.is_object()) return m;
  if (j.contains("name")) {
    std::optional<BridgeCall> c = readBridgeCall(j);
    // Without an integer id there is nothing to reply to, so the message stays Unknown rather than
    // BadCall.
    if (!c) return m;
    m.kind = c->valid ? PageMessage::Kind::Call : PageMessage::Kind::BadCall;
    m.id = c->id;
    m.name = c->name;
    m.args = c->args;
  } else if (j.value("drag", false)) {
    m.kind = PageMessage::Kind::Drag;
  } else if (j.value("drop", false)) {
    m.kind = PageMessage::Kind::Drop;
  }
  return m;
}

std::string answerCall(const PageMessage& m, const PageCall& call) {
  // BadCall sets valid to false here, which makes replyToCall answer without running call.
  return replyToCall({m.id, m.kind == PageMessage::Kind::Call, m.name, m.args}, call);
}

std::string eventMessage(const std::string& name, const json& value) {
  return pageEvent(name, value);
}

std::optional<PageAsset> pageAsset(const std::string& path, const PageFileReader& files,
                                   const std::string& runtime) {
  if (path.empty() || path[0] != '/') return std::nullopt;
  // The reader gets paths without the leading slash: "/css/a.css" becomes "css/a.css".
  std::string rel = path == "/" ? "index.html" : path.substr(1);
  if (rel == "runtime.js") return PageAsset{runtime, mediaType(rel)};
  std::optional<std::string> body = files(rel);
  if (!body) return std::nullopt;
  return PageAsset{std::move(*body), mediaType(rel)};
}

std::string runtimeScript(const std::string& source, const std::string& siteBase) {
  static const std::string placeholder = "/*SITE_BASE*/''";
  std::string out = source;
  size_t at = out.find(placeholder);
  // The marker goes together with its empty quotes, because dump writes a JSON string with its own
  // quotes and escapes. Only the first marker is filled; a source without one is returned
  // unchanged.
  if (at != std::string::npos) out.replace(at, placeholder.size(), dump(json(siteBase)));
  return out;
}

}  // namespace bv
