// The page's calls of App's bound operations, by name with a JSON array of arguments.
#pragma once

#include <string>

#include "app/app.h"
#include "base/json.h"

namespace bv {

// The operation's JSON result (null for none), or its error. Unknown names and arguments of
// the wrong kind are errors too.
Result<Json> callBound(App& app, const std::string& name, const Json& args);

}  // namespace bv
