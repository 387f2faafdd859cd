/*
 * Runs a GTK window, a web view and a tray item behind the Shell interface and carries work
 * between threads. GtkShell::open() fills an Impl, whose build() wires the callbacks and creates
 * the widgets. Shell methods hand their widget work to Impl::ui through post(), invoke() or
 * wait(). Bridge calls from the page go the other way: to a task in calls, through handlers.call,
 * and back to the UI thread with the reply. run() holds the main loop until quit() ends it.
 */
#include "shell/gtk/gtk_shell.h"

#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>

#include "base/tasks.h"
#include "shell/gtk/drop.h"
#include "shell/gtk/placement.h"
#include "shell/gtk/tray.h"
#include "shell/gtk/ui_thread.h"
#include "shell/gtk/web_page.h"
#include "shell/notifier.h"
#include "shell/open.h"
#include "shell/page_bridge.h"

namespace bv {

extern const std::string_view gtkRuntimeScript;

namespace {

constexpr int kWidth = 400;
constexpr int kHeight = 640;
constexpr int kTrayGap = 8;

using json = nlohmann::json;

// Invalid UTF-8 is replaced instead of making dump() throw.
std::string jsonText(const json& v) {
  return v.dump(-1, ' ', false, json::error_handler_t::replace);
}

// TRUE stops GTK's default handling, which would destroy the window; it must survive to be shown
// again.
gboolean hideOnClose(GtkWidget* window, GdkEvent*, gpointer) {
  gtk_widget_hide(window);
  return TRUE;
}

// The corner of the primary monitor's work area nearest the panel.
Point windowCorner(GtkWidget* window) {
  GdkDisplay* display = gtk_widget_get_display(window);
  GdkMonitor* monitor = gdk_display_get_primary_monitor(display);
  // X11 may name no primary monitor, so the first one stands in; with no monitor at all the result
  // is a default Point.
  if (!monitor) monitor = gdk_display_get_monitor(display, 0);
  if (!monitor) return {};
  GdkRectangle g, a;
  gdk_monitor_get_geometry(monitor, &g);
  gdk_monitor_get_workarea(monitor, &a);
  // GDK gives a position and a size, while Rect is filled with two corners: x 1920 and width 1280
  // make a right edge of 3200.
  Rect geo{g.x, g.y, g.x + g.width, g.y + g.height}, work{a.x, a.y, a.x + a.width, a.y + a.height};
  return placeNextToTray(likelyTrayIcon(geo, work), kWidth, kHeight, work, kTrayGap);
}

}  // namespace

struct GtkShell::Impl {
  GtkShellOptions options;
  ShellHandlers handlers;
  UiThread ui;
  TaskGroup calls;  // bridge calls run here, never on the UI thread
  PageHost page;
  DropHandlers drops;
  TrayMenu menu;
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  std::unique_ptr<Tray> tray;
  std::unique_ptr<DesktopNotifier> notifier;  // its clicks open the window
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  // Set by quit(), possibly on another thread, and read by run().
  std::atomic<bool> quitting{false};
  BrowserOpener opener;
  // The last press on the page, which a move of the window starts from.
  GdkEventButton press{};

  ~Impl() {
    notifier.reset();  // no click may come once the window goes
    // Stopped before the join: a bridge call may be blocked in chooseFolder() on work for this
    // thread, which cannot do it while it is joining.
    ui.stop();
    calls.joinAll();
    tray.reset();
    if (window) gtk_widget_destroy(window);
    g_main_loop_unref(loop);
  }

  std::optional<std::string> asset(const std::string& path) const {
    // Composed here and never looked up in options.asset. The siteBase line comes first so that
    // the scripts after it can use the constant; jsonText() quotes and escapes the value.
    if (path == "runtime.js")
      return "const siteBase = " + jsonText(options.siteBase) + ";\n" +
             std::string(bridgeCoreScript) + std::string(gtkRuntimeScript);
    return options.asset ? options.asset(path) : std::nullopt;
  }

  // One bridge call {id, name, args} to its reply.
  std::string dispatch(const std::string& request) const {
    // With exceptions off, malformed text parses to a discarded value. When no call can be read
    // from the request, an empty BridgeCall goes on, so the page still gets a reply.
    std::optional<BridgeCall> c = readBridgeCall(json::parse(request, nullptr, false));
    return replyToCall(c.value_or(BridgeCall{}), handlers.call);
  }

  void wirePage() {
    page.asset = [this](const std::string& path) { return asset(path); };
    page.call = [this](std::string request, std::function<void(std::string)> answer) {
      // The handler may block, so it runs in a task and only the answer returns to the UI thread.
      // The lambda is mutable because answer is moved out of it; in a const one the move would
      // silently copy.
      calls.spawn([this, request = std::move(request), answer = std::move(answer)]() mutable {
        std::string text = dispatch(request);
        ui.post([answer = std::move(answer), text = std::move(text)] { answer(text); });
      });
    };
    page.move = [this] {
      // The button stays 0 until the first press. The window manager needs that press's button,
      // screen position and time to take over the drag.
      if (press.button != 0)
        gtk_window_begin_move_drag(GTK_WINDOW(window), static_cast<int>(press.button),
                                   static_cast<int>(press.x_root), static_cast<int>(press.y_root),
                                   press.time);
    };
    drops.hint = [this](bool over, int x, int y) {
      // For (true, 12, 30) this runs globalThis.bridge?.__dropHint(true,12,30); the ?. makes it do
      // nothing while the page has no bridge.
      runScript(view, "globalThis.bridge?.__dropHint(" + std::string(over ? "true" : "false") +
                          "," + std::to_string(x) + "," + std::to_string(y) + ")");
    };
    drops.dropped = [this](std::vector<std::string> paths) {
      // The handlers may be left unset, and calling an empty std::function throws, hence the test
      // here and in the menu entries.
      if (handlers.dropped) handlers.dropped(std::move(paths));
    };
    menu.open = [this] {
      if (handlers.open) handlers.open();
    };
    menu.openSite = [this] {
      if (handlers.openSite) handlers.openSite();
    };
    menu.quit = [this] {
      if (handlers.quit) handlers.quit();
    };
  }

  // Keeps a copy because GTK owns the event only for the signal. FALSE lets the press go on to the
  // web view.
  static gboolean onPress(GtkWidget*, GdkEventButton* event, gpointer data) {
    static_cast<Impl*>(data)->press = *event;
    return FALSE;
  }

  void build() {
    // Comes first because the view, the drop signals and the tray are given pointers to page,
    // drops and menu. Those pointers also require the Impl to stay at one address.
    wirePage();
    window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_widget_set_name(window, "main");
    gtk_window_set_title(GTK_WINDOW(window), options.title.c_str());
    gtk_window_set_decorated(GTK_WINDOW(window), FALSE);
    gtk_window_set_resizable(GTK_WINDOW(window), FALSE);
    gtk_window_set_keep_above(GTK_WINDOW(window), TRUE);
    gtk_window_set_skip_taskbar_hint(GTK_WINDOW(window), TRUE);
    gtk_window_set_skip_pager_hint(GTK_WINDOW(window), TRUE);
    gtk_window_set_default_size(GTK_WINDOW(window), kWidth, kHeight);
    gtk_window_set_icon_name(GTK_WINDOW(window), "brimvale-uploader");
    GtkCssProvider* css = gtk_css_provider_new();
    gtk_css_provider_load_from_data(css, "window { background-color: #ffffff; }", -1, nullptr);
    gtk_style_context_add_provider(gtk_widget_get_style_context(window), GTK_STYLE_PROVIDER(css),
                                   GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    // The style context holds its own reference.
    g_object_unref(css);
    g_signal_connect(window, "delete-event", G_CALLBACK(hideOnClose), nullptr);

    view = newPageView(&page);
    // A window that cannot be resized takes its size from its child's request, so the view has to
    // ask for the full size.
    gtk_widget_set_size_request(GTK_WIDGET(view), kWidth, kHeight);
    g_signal_connect(view, "button-press-event", G_CALLBACK(onPress), this);
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
    gtk_widget_show(GTK_WIDGET(view));
    acceptFileDrops(window, GTK_WIDGET(view), &drops);

    tray = std::make_unique<Tray>(options.title, &menu);
  }
};

bool gtkDisplayAvailable() {
  // Initialised once, even with several threads calling; later calls return the first result. The
  // backends must be chosen before gtk_init_check() opens the display.
  static const bool available = [] {
    // The window places itself next to the tray and stays on top, which only X11 lets
    // a program do; under Wayland GTK goes through XWayland when it can.
    gdk_set_allowed_backends("x11,*");
    return gtk_init_check(nullptr, nullptr) == TRUE;
  }();
  return available;
}

Result<std::unique_ptr<GtkShell>> GtkShell::open(GtkShellOptions options, ShellHandlers handlers) {
  if (!gtkDisplayAvailable()) return Error("cannot open the display");
  auto impl = std::make_unique<Impl>();
  // Options and handlers must be in place before build(), which reads the title and starts the
  // page.
  impl->options = std::move(options);
  impl->handlers = std::move(handlers);
  impl->notifier = std::make_unique<DesktopNotifier>([open = impl->handlers.open] {
    if (open) open();
  });
  impl->build();
  return std::make_unique<GtkShell>(std::move(impl));
}

GtkShell::GtkShell(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
// Defined here because unique_ptr needs the complete Impl to delete it, and the header only
// declares it.
GtkShell::~GtkShell() = default;

_GtkWindow* GtkShell::window() const { return GTK_WINDOW(impl_->window); }
_WebKitWebView* GtkShell::webView() const { return impl_->view; }

void GtkShell::showWindow() {
  impl_->ui.invoke([this] {
    // Worked out at every showing, so a window the user dragged away returns to its corner.
    Point p = windowCorner(impl_->window);
    gtk_window_move(GTK_WINDOW(impl_->window), p.x, p.y);
    // Showing also realizes the window; until then it has no GdkWindow to ask for.
    gtk_widget_show(impl_->window);
    // With the X server's time the window manager lets a program in the background take the focus.
    GdkWindow* native = gtk_widget_get_window(impl_->window);
    if (GDK_IS_X11_WINDOW(native))
      gtk_window_present_with_time(GTK_WINDOW(impl_->window), gdk_x11_get_server_time(native));
    else
      gtk_window_present(GTK_WINDOW(impl_->window));
  });
}

void GtkShell::hideWindow() {
  impl_->ui.invoke([this] { gtk_widget_hide(impl_->window); });
}

void GtkShell::setTrayIcon(const std::string& png) {
  // Captured by value because posted work can run after the caller has returned. The same holds
  // for the tooltip.
  impl_->ui.post([this, png] { impl_->tray->setIcon(png); });
}

void GtkShell::setTrayTooltip(const std::string& text) {
  impl_->ui.post([this, text] { impl_->tray->setTooltip(text); });
}

void GtkShell::emitEvent(const std::string& name, const nlohmann::json& value) {
  // Built on the calling thread, so the posted work needs neither name nor value.
  std::string script = "globalThis.bridge?.__receive(" + pageEvent(name, value) + ")";
  impl_->ui.post([this, script = std::move(script)] { runScript(impl_->view, script); });
}

namespace {

// The result shared by the waiting thread and the dialog. done is separate from path because a
// cancelled dialog is finished with no path.
struct Pick {
  bool done = false;
  std::optional<std::string> path;
};

// Its shared_ptr keeps the Pick alive for the dialog if chooseFolder() has stopped waiting.
struct PickWatch {
  UiThread* ui;
  std::shared_ptr<Pick> pick;
};

void freePickWatch(gpointer data) { std::unique_ptr<PickWatch>(static_cast<PickWatch*>(data)); }

void onPicked(GtkNativeDialog* dialog, int response, gpointer data) {
  auto* watch = static_cast<PickWatch*>(data);
  std::optional<std::string> path;
  if (response == GTK_RESPONSE_ACCEPT) {
    if (char* file = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog))) {
      path = file;
      g_free(file);
    }
  }
  // The result changes inside settle() because another thread tests done in ui.wait().
  watch->ui->settle([&] {
    watch->pick->path = std::move(path);
    watch->pick->done = true;
  });
  // Drops the reference held since the dialog was created. The watch is freed with the signal
  // connection, so it must not be used after this.
  g_object_unref(dialog);
}

}  // namespace

std::optional<std::string> GtkShell::chooseFolder(const std::string& title) {
  if (impl_->ui.onUiThread()) return std::nullopt;  // it would wait for itself
  auto pick = std::make_shared<Pick>();
  impl_->ui.post([this, pick, title] {
    GtkFileChooserNative* dialog = gtk_file_chooser_native_new(
        title.c_str(), nullptr, GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, "_Select", "_Cancel");
    gtk_file_chooser_set_select_multiple(GTK_FILE_CHOOSER(dialog), FALSE);
    gtk_file_chooser_set_create_folders(GTK_FILE_CHOOSER(dialog), TRUE);
    // release() below passes the watch to the signal connection, whose destroy callback frees it.
    auto watch = std::make_unique<PickWatch>(PickWatch{&impl_->ui, pick});
    g_signal_connect_data(
        dialog, "response", G_CALLBACK(onPicked), watch.release(),
        [](gpointer data, GClosure*) { freePickWatch(data); }, GConnectFlags(0));
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
  });
  impl_->ui.wait([&] { return pick->done; });
  // The wait can end without an answer, which counts as cancelled.
  return pick->done ? pick->path : std::nullopt;
}

bool GtkShell::setClipboard(const std::string& text) {
  // Stays false if invoke() returns without having run the work.
  bool taken = false;
  impl_->ui.invoke([&] {
    gtk_clipboard_set_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), text.c_str(),
                           static_cast<int>(text.size()));
    taken = true;
  });
  return taken;
}

Error GtkShell::openURL(const std::string& url) { return impl_->opener.open(url); }

void GtkShell::notify(const std::string& title, const std::string& body) {
  impl_->notifier->post(title, body);
}

Error GtkShell::run() {
  // A quit() made before run() would be lost without this test, since g_main_loop_run() marks the
  // loop as running again. One that comes just after the test is still caught, as its source fires
  // inside the loop.
  if (!impl_->quitting) g_main_loop_run(impl_->loop);
  impl_->ui.stop();
  return {};
}

void GtkShell::quit() {
  impl_->quitting = true;
  // Queued as a source so that the loop ends from its own thread. The source holds a reference to
  // the loop, which therefore outlives the Impl if need be.
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer loop) {
        g_main_loop_quit(static_cast<GMainLoop*>(loop));
        return G_SOURCE_REMOVE;
      },
      g_main_loop_ref(impl_->loop), reinterpret_cast<GDestroyNotify>(g_main_loop_unref));
}

}  // namespace bv
