# Writes the runtime script into a C++ file as one raw string.
file(READ ${IN} text)
file(WRITE ${OUT} "// Generated from shell/gtk/runtime.js.\n#include <string_view>\nnamespace bv {\nextern const std::string_view gtkRuntimeScript;\nconst std::string_view gtkRuntimeScript = R\"BVJS(${text})BVJS\";\n}  // namespace bv\n")
