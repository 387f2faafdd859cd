#include "app/window.h"

#include <filesystem>
#include <fstream>

#include "app/bridge.h"
#include "app/embedded.h"
#include "service/config.h"
#include "shell/gtk/gtk_shell.h"

namespace bv {

namespace {

namespace fs = std::filesystem;

std::optional<std::string> builtIn(const std::string& path) {
  if (!hasAsset(frontendAssets(), path)) return std::nullopt;
  return std::string(findAsset(frontendAssets(), path));
}

std::optional<std::string> fromFolder(const fs::path& dir, const std::string& path) {
  fs::path rel = fs::path(path).lexically_normal();
  if (rel.empty() || rel.is_absolute() || *rel.begin() == "..") return std::nullopt;
  std::ifstream in(dir / rel, std::ios::binary);
  if (!in) return std::nullopt;
  return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace

bool windowHostAvailable() { return gtkDisplayAvailable(); }

Result<std::unique_ptr<Shell>> openWindowHost(App& app, const std::string& frontendDir) {
  GtkShellOptions options;
  options.siteBase = siteBase();
  if (frontendDir.empty())
    options.asset = builtIn;
  else
    options.asset = [dir = fs::path(frontendDir)](const std::string& path) {
      return fromFolder(dir, path);
    };

  Result<std::unique_ptr<GtkShell>> shell = GtkShell::open(std::move(options), handlersFor(app));
  if (shell.err) return shell.err;
  // Until the first view: signed out.
  shell.value->setTrayIcon(std::string(findAsset(trayIcons(), "off.png")));
  shell.value->setTrayTooltip("Brimvale Uploader");
  return std::unique_ptr<Shell>(std::move(shell.value));
}

}  // namespace bv
