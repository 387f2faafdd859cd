// The entry of the window module: the GTK shell with its tray, opened on the calling thread.
#include "shell/gtk/window_module.h"

extern "C" __attribute__((visibility("default"))) void brimvale_open_window(
    bv::WindowRequest& request, bv::WindowAnswer& answer) {
  if (!bv::gtkDisplayAvailable()) {
    answer.noDisplay = true;
    return;
  }
  auto shell = bv::GtkShell::open(std::move(request.options), std::move(request.handlers));
  if (shell.err) {
    answer.err = shell.err;
    return;
  }
  shell.value->setTrayIcon(request.trayIcon);
  shell.value->setTrayTooltip(request.trayTooltip);
  answer.shell = std::move(shell.value);
}
