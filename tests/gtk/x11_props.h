// X11 window properties, kept apart from the tests because Xlib's macros clash with C++ names.
#pragma once

#include <string>
#include <vector>

struct _GtkWidget;

namespace bv::test {

// The atom names in an ATOM-typed property of a realized widget's X window.
std::vector<std::string> atomList(_GtkWidget* widget, const char* property);

// Top-level windows of any client on the display, by title.
class XWindows {
 public:
  XWindows();  // on GDK's display; X errors are ignored while it lives
  ~XWindows();
  // The first top-level window with this title; 0 when there is none.
  unsigned long find(const std::string& title);
  bool viewable(unsigned long window);
  // Asks the window's client to close it, as a window manager does (WM_DELETE_WINDOW).
  void requestClose(unsigned long window);

 private:
  void* display_;
};

}  // namespace bv::test
