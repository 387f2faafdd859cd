/*
 * Reads the page's calls out of JSON and writes replies and events back as JSON text. A message
 * first becomes a BridgeCall, which replyToCall then runs or refuses. The id travels through both
 * steps so that the page can match a reply to its call.
 */
#include "shell/page_bridge.h"

namespace bv {

namespace {

using nlohmann::json;

// Text for the page: invalid UTF-8 from a file name must not throw.
std::string dump(const json& j) { return j.dump(-1, ' ', false, json::error_handler_t::replace); }

}  // namespace

std::optional<BridgeCall> readBridgeCall(const json& message) {
  if (!message.is_object() || !message.contains("name")) return std::nullopt;
  auto id = message.find("id");
  if (id == message.end() || !id->is_number_integer()) return std::nullopt;
  BridgeCall c;
  c.id = id->get<int64_t>();
  const json& name = message["name"];
  auto args = message.find("args");
  // From here the id is known, so a malformed call is returned with valid still false and can be
  // answered instead of dropped.
  if (!name.is_string() || (args != message.end() && !args->is_array())) return c;
  c.valid = true;
  c.name = name.get<std::string>();
  if (args != message.end()) c.args = *args;
  return c;
}

std::string replyToCall(const BridgeCall& c, const PageCall& call) {
  json reply = {{"id", c.id}};
  if (!c.valid) {
    reply["error"] = "invalid call";
    return dump(reply);
  }
  // An empty call function becomes an error reply, as calling an empty std::function would throw.
  Result<json> r = call ? call(c.name, c.args) : Result<json>(Error("no application"));
  if (r.err)
    reply["error"] = r.err.text();
  else
    reply["ok"] = std::move(r.value);
  return dump(reply);
}

std::string pageEvent(const std::string& name, const json& data) {
  return dump({{"event", name}, {"data", data}});
}

}  // namespace bv
