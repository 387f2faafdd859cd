// The page's calls of App's bound operations, by name with a JSON array of arguments.
#pragma once

#include <string>

#include "app/app.h"
#include "base/json.h"
#include "shell/shell.h"

namespace bv {

// The operation's JSON result (null for none), or its error. Unknown names and arguments of
// the wrong kind are errors too.
Result<Json> callBound(App& app, const std::string& name, const Json& args);

// What every shell hands to app: the page's calls, drops, and the tray menu's items.
ShellHandlers handlersFor(App& app);

}  // namespace bv
