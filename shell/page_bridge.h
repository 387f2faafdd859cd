// The bridge's messages in the hosts that carry messages (the desktop window, the WebView2
// window): a call {id, name, args} from the page, its reply {id, ok} or {id, error}, and an
// event {event, data} for the page.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/error.h"

namespace bv {

// The bridge's core script (shell/runtime/bridge.js): each host's runtime script follows it.
extern const std::string_view bridgeCoreScript;

struct BridgeCall {
  int64_t id = 0;
  bool valid = false;  // a text name and an array of arguments (or none)
  std::string name;
  nlohmann::json args = nlohmann::json::array();
};

// The call in a message from the page; none when it is no call or has no id to answer.
std::optional<BridgeCall> readBridgeCall(const nlohmann::json& message);

// Runs a valid call and forms its reply; an invalid one is answered "invalid call", unrun.
using PageCall =
    std::function<Result<nlohmann::json>(const std::string& name, const nlohmann::json& args)>;
std::string replyToCall(const BridgeCall& c, const PageCall& call);

// An event for the page.
std::string pageEvent(const std::string& name, const nlohmann::json& data);

}  // namespace bv
