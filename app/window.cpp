#include "app/window.h"

#include "app/bridge.h"
#include "app/embedded.h"
#include "app/page_files.h"
#include "service/config.h"
#include "shell/gtk/gtk_shell.h"

namespace bv {

bool windowHostAvailable() { return gtkDisplayAvailable(); }

Result<std::unique_ptr<Shell>> openWindowHost(App& app, const std::string& frontendDir) {
  GtkShellOptions options;
  options.siteBase = siteBase();
  options.asset = pageFiles(frontendDir);

  Result<std::unique_ptr<GtkShell>> shell = GtkShell::open(std::move(options), handlersFor(app));
  if (shell.err) return shell.err;
  // Until the first view: signed out.
  shell.value->setTrayIcon(std::string(findAsset(trayIcons(), "off.png")));
  shell.value->setTrayTooltip("Brimvale Uploader");
  return std::unique_ptr<Shell>(std::move(shell.value));
}

}  // namespace bv
