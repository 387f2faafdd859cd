# Writes a C++ source holding files as byte arrays, and a function listing them.
#   cmake -DOUT=file.cpp -DROOT=dir -DFUNCTION=name -DFILES="a|b/c" -P embed.cmake
# FILES are paths relative to ROOT; they keep that name in the list.
string(REPLACE "|" ";" FILES "${FILES}")
set(body "")
set(list "")
set(n 0)
foreach(rel IN LISTS FILES)
  file(READ "${ROOT}/${rel}" hex HEX)
  string(LENGTH "${hex}" chars)
  math(EXPR size "${chars} / 2")
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1'," bytes "${hex}")
  string(APPEND body "const char f${n}[] = {${bytes} 0};\n")
  string(APPEND list "      {\"${rel}\", {f${n}, ${size}}},\n")
  math(EXPR n "${n} + 1")
endforeach()
file(WRITE "${OUT}.new" "// Made by cmake/embed.cmake; do not edit.\n#include <vector>\n\n#include \"shell/assets.h\"\n\nnamespace bv {\n\nnamespace {\n${body}}  // namespace\n\nconst std::vector<Asset>& ${FUNCTION}() {\n  static const std::vector<Asset> all = {\n${list}  };\n  return all;\n}\n\n}  // namespace bv\n")
file(COPY_FILE "${OUT}.new" "${OUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUT}.new")
