// The program's desktop window host: the GTK shell, loaded from its module, wired to the
// application.
#pragma once

#include <memory>
#include <string>

#include "app/app.h"
#include "shell/shell.h"

namespace bv {

// What opening the window gives when no display opens here.
extern const Error errNoDisplay;

// The window module next to this program (a build) or where installing puts it.
std::string windowModulePath();

// The window with the page and the tray, its events handed to app, from the module at
// modulePath. The page comes from the built-in copy, or from the files in frontendDir when it
// is given (development). errNoDisplay when there is no display.
Result<std::unique_ptr<Shell>> openWindowHost(App& app, const std::string& frontendDir,
                                              const std::string& modulePath = windowModulePath());

}  // namespace bv
