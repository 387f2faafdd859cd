// The web messages between the WebView2 page's runtime script and the host.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "base/error.h"
#include "shell/page_bridge.h"

namespace bv {

struct PageMessage {
  enum class Kind { Call, BadCall, Drag, Drop, Unknown };
  Kind kind = Kind::Unknown;
  int64_t id = 0;  // Call and BadCall
  std::string name;
  nlohmann::json args = nlohmann::json::array();
};

// Reads a message as WebView2 gives it in JSON text (WebMessageAsJson).
PageMessage parsePageMessage(const std::string& json);

// Runs a call and forms its reply (shell/page_bridge.h).
std::string answerCall(const PageMessage& m, const PageCall& call);

// An event for the page (shell/page_bridge.h).
std::string eventMessage(const std::string& name, const nlohmann::json& value);

// One response of the page's origin.
struct PageAsset {
  std::string body;
  std::string contentType;
};

// What the window serves at path: the runtime script at "/runtime.js", index.html at "/",
// else the page's file by its path from files; none (a 404) for an unknown path.
using PageFileReader = std::function<std::optional<std::string>(const std::string& rel)>;
std::optional<PageAsset> pageAsset(const std::string& path, const PageFileReader& files,
                                   const std::string& runtime);

// The runtime script with the site's address filled in.
std::string runtimeScript(const std::string& source, const std::string& siteBase);

}  // namespace bv
