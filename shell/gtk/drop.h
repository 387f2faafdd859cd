// Files dropped on the window, read at the GTK level so they carry real paths.
#pragma once

#include <functional>
#include <string>
#include <vector>

struct _GtkWidget;

namespace bv {

// The local paths named by a text/uri-list: file URIs decoded, every other URI left out
// (other schemes, file URIs of another host, text that is no URI).
std::vector<std::string> pathsFromURIList(const std::string& text);

struct DropHandlers {
  // Files are dragged over the window at (x, y), or have left it (on false).
  std::function<void(bool over, int x, int y)> hint;
  // Files were dropped; never called with an empty list.
  std::function<void(std::vector<std::string> paths)> dropped;
};

// Makes `target` the drop target for files, taking the role from `inner` (a web view that
// would otherwise take drops itself). `handlers` must outlive both widgets.
void acceptFileDrops(_GtkWidget* target, _GtkWidget* inner, DropHandlers* handlers);

}  // namespace bv
