/*
 * Talks to the X server over GDK's connection to learn what GTK does not tell a test. atomList
 * reads the atoms in a property of the test's own widget, while XWindows finds windows by title
 * and hands out plain ids that its other methods take. An id can go stale between two calls; the
 * error trap held from constructor to destructor keeps that from ending the process.
 */
#include "tests/gtk/x11_props.h"

#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <X11/Xatom.h>

namespace bv::test {

std::vector<std::string> atomList(GtkWidget* widget, const char* property) {
  Display* dpy = GDK_DISPLAY_XDISPLAY(gdk_display_get_default());
  Window xid = GDK_WINDOW_XID(gtk_widget_get_window(widget));
  Atom type;
  int format;
  unsigned long n, after;
  unsigned char* data = nullptr;
  std::vector<std::string> names;
  // The length counts 32-bit units, so at most 64 atoms are read; a missing property, or one of
  // another type, gives n = 0 and an empty list.
  if (XGetWindowProperty(dpy, xid, XInternAtom(dpy, property, False), 0, 64, False, XA_ATOM, &type,
                         &format, &n, &after, &data) == Success &&
      data) {
    auto* atoms = reinterpret_cast<Atom*>(data);
    for (unsigned long i = 0; i < n; ++i) {
      char* name = XGetAtomName(dpy, atoms[i]);
      names.emplace_back(name);
      XFree(name);
    }
    XFree(data);
  }
  return names;
}

// GDK's own connection, with its error traps: windows of other clients may go away while
// they are asked about.
XWindows::XWindows() {
  gtk_init_check(nullptr, nullptr);
  GdkDisplay* gdk = gdk_display_get_default();
  display_ = gdk ? GDK_DISPLAY_XDISPLAY(gdk) : nullptr;
  if (gdk) gdk_x11_display_error_trap_push(gdk);
}

XWindows::~XWindows() {
  if (GdkDisplay* gdk = gdk_display_get_default()) gdk_x11_display_error_trap_pop_ignored(gdk);
}

unsigned long XWindows::find(const std::string& title) {
  auto* dpy = static_cast<Display*>(display_);
  Window root, parent, *children = nullptr;
  unsigned int n = 0;
  if (!dpy || !XQueryTree(dpy, DefaultRootWindow(dpy), &root, &parent, &children, &n)) return 0;
  Window found = 0;
  for (unsigned int i = 0; i < n && !found; ++i) {
    char* name = nullptr;
    if (XFetchName(dpy, children[i], &name) && name) {
      if (title == name) found = children[i];
      XFree(name);
    }
  }
  if (children) XFree(children);
  return found;
}

bool XWindows::viewable(unsigned long window) {
  XWindowAttributes a;
  return XGetWindowAttributes(static_cast<Display*>(display_), window, &a) &&
         a.map_state == IsViewable;
}

void XWindows::requestClose(unsigned long window) {
  auto* dpy = static_cast<Display*>(display_);
  XEvent e{};
  e.xclient.type = ClientMessage;
  e.xclient.window = window;
  e.xclient.message_type = XInternAtom(dpy, "WM_PROTOCOLS", False);
  e.xclient.format = 32;
  e.xclient.data.l[0] = static_cast<long>(XInternAtom(dpy, "WM_DELETE_WINDOW", False));
  e.xclient.data.l[1] = CurrentTime;
  // With an empty event mask the server delivers the event to the client that created the window.
  // No reply is awaited, so the flush is what sends it out.
  XSendEvent(dpy, window, False, NoEventMask, &e);
  XFlush(dpy);
}

}  // namespace bv::test
