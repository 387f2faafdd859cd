/*
 * Receives file drags on a GTK widget and passes them to DropHandlers. acceptFileDrops() connects
 * the signals; onMotion() and onLeave() drive the hint, and onData() turns the dropped URI list
 * into local paths with pathsFromURIList().
 */
#include "shell/gtk/drop.h"

#include <gtk/gtk.h>

#include <memory>

namespace bv {

namespace {

template <class T>
struct GFreeDeleter {
  void operator()(T* p) const { g_free(p); }
};
using GStr = std::unique_ptr<char, GFreeDeleter<char>>;
using GStrv = std::unique_ptr<char*, decltype(&g_strfreev)>;

bool localHost(const char* host) {
  return host == nullptr || *host == 0 || g_strcmp0(host, "localhost") == 0 ||
         g_strcmp0(host, g_get_host_name()) == 0;
}

gboolean onMotion(GtkWidget*, GdkDragContext*, int x, int y, guint, gpointer data) {
  static_cast<DropHandlers*>(data)->hint(true, x, y);
  return TRUE;
}

// GTK also emits drag-leave just before a drop, so the hint is cleared before the paths arrive.
void onLeave(GtkWidget*, GdkDragContext*, guint, gpointer data) {
  static_cast<DropHandlers*>(data)->hint(false, 0, 0);
}

void onData(GtkWidget*, GdkDragContext*, int, int, GtkSelectionData* sel, guint, guint,
            gpointer data) {
  const guchar* raw = gtk_selection_data_get_data(sel);
  int len = gtk_selection_data_get_length(sel);
  if (raw == nullptr || len <= 0) return;
  std::vector<std::string> paths =
      pathsFromURIList(std::string(reinterpret_cast<const char*>(raw), static_cast<size_t>(len)));
  if (!paths.empty()) static_cast<DropHandlers*>(data)->dropped(std::move(paths));
}

}  // namespace

std::vector<std::string> pathsFromURIList(const std::string& text) {
  std::vector<std::string> paths;
  GStrv uris(g_uri_list_extract_uris(text.c_str()), &g_strfreev);
  for (char** u = uris.get(); u && *u; ++u) {
    char* host = nullptr;
    GStr path(g_filename_from_uri(*u, &host, nullptr));
    // GLib allocates the host name separately from the path, so it needs an owner of its own.
    GStr hostOwned(host);
    if (path && localHost(host)) paths.emplace_back(path.get());
  }
  return paths;
}

void acceptFileDrops(GtkWidget* target, GtkWidget* inner, DropHandlers* handlers) {
  gtk_drag_dest_unset(inner);
  static const GtkTargetEntry uriList{const_cast<char*>("text/uri-list"), 0, 0};
  // With these defaults GTK itself checks the offered type, requests the data and finishes the
  // drag, so onData() only has to read it.
  gtk_drag_dest_set(target,
                    static_cast<GtkDestDefaults>(GTK_DEST_DEFAULT_MOTION | GTK_DEST_DEFAULT_DROP),
                    &uriList, 1, GDK_ACTION_COPY);
  g_signal_connect(target, "drag-motion", G_CALLBACK(onMotion), handlers);
  g_signal_connect(target, "drag-leave", G_CALLBACK(onLeave), handlers);
  g_signal_connect(target, "drag-data-received", G_CALLBACK(onData), handlers);
}

}  // namespace bv
