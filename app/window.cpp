/*
 * Loads the window module at run time, hands it a request with the page files, handlers and first
 * tray state, and takes back a shell or an error. The module is reached through one exported entry
 * function, so a failed load ends the attempt before any request is built.
 */
#include "app/window.h"

#include <filesystem>

#include "app/bridge.h"
#include "app/embedded.h"
#include "app/page_files.h"
#include "base/path.h"
#include "platform/library.h"
#include "service/config.h"
#include "shell/gtk/window_module.h"

namespace bv {

const Error errNoDisplay("cannot open the display");

std::string windowModulePath() {
  std::filesystem::path here = utf8Path(programFolder());
  std::filesystem::path built = here / kWindowModuleFile;
  if (std::filesystem::exists(built)) return pathUTF8(built);
  return pathUTF8(here / kWindowModuleFolder / kWindowModuleFile);
}

Result<std::unique_ptr<Shell>> openWindowHost(App& app, const std::string& frontendDir,
                                              const std::string& modulePath) {
  Result<void*> entry = loadFunction(modulePath, kWindowModuleEntry);
  if (entry.err) return entry.err;
  WindowRequest request;
  request.options.siteBase = siteBase();
  request.options.asset = pageFiles(frontendDir);
  request.handlers = handlersFor(app);
  // Until the first view: signed out.
  request.trayIcon = std::string(findAsset(trayIcons(), "off.png"));
  request.trayTooltip = "Brimvale Uploader";
  WindowAnswer answer;
  // The cast is unchecked: the module's entry must have exactly the signature of OpenWindowFn.
  reinterpret_cast<OpenWindowFn>(entry.value)(request, answer);
  // Tested before the general error so that callers can recognise errNoDisplay by identity.
  if (answer.noDisplay) return errNoDisplay;
  if (answer.err) return answer.err;
  return std::move(answer.shell);
}

}  // namespace bv
