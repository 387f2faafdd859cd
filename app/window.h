// The program's desktop window host: the GTK shell wired to the application.
#pragma once

#include <memory>
#include <string>

#include "app/app.h"
#include "shell/shell.h"

namespace bv {

// Whether the desktop window can be used here (a display opens).
bool windowHostAvailable();

// The window with the page and the tray, its events handed to app. The page comes from the
// built-in copy, or from the files in frontendDir when it is given (development).
Result<std::unique_ptr<Shell>> openWindowHost(App& app, const std::string& frontendDir);

}  // namespace bv
