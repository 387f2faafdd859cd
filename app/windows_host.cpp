/*
 * Gathers the page, the bridge script, the handlers and the first icon into one options value and
 * moves it into the Windows shell, whose result goes straight back to the caller.
 */
#include "app/windows_host.h"

#include "app/bridge.h"
#include "app/embedded.h"
#include "app/page_files.h"
#include "service/config.h"
#include "shell/webview2/messages.h"

namespace bv {

Result<std::unique_ptr<WindowsShell>> openWindowsHost(App& app, const WindowsHostOptions& o) {
  WindowsShellOptions wo;
  wo.handlers = handlersFor(app);
  PageFiles files = pageFiles(o.frontendDir);
  std::string runtime =
      runtimeScript(std::string(bridgeCoreScript) + std::string(webview2RuntimeSource), siteBase());
  // Captures copies, because files and runtime end with this function while the handler moves on
  // with the options.
  wo.asset = [files, runtime](const std::string& path) { return pageAsset(path, files, runtime); };
  wo.browser.assets = frontendAssets();
  wo.browser.frontendDir = o.frontendDir;
  wo.browser.siteBase = siteBase();
  wo.browser.testHooks = o.testHooks;
  wo.forceBrowser = o.forceBrowser;
  wo.firstIcon = std::string(findAsset(trayIcons(), "off.png"));  // until the first view
  return WindowsShell::open(std::move(wo));
}

}  // namespace bv
