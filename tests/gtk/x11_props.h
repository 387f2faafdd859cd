// X11 window properties, kept apart from the tests because Xlib's macros clash with C++ names.
#pragma once

#include <string>
#include <vector>

struct _GtkWidget;

namespace bv::test {

// The atom names in an ATOM-typed property of a realized widget's X window.
std::vector<std::string> atomList(_GtkWidget* widget, const char* property);

}  // namespace bv::test
