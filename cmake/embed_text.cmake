# Writes the text file IN into the C++ file OUT as the raw string bv::NAME.
file(READ ${IN} text)
file(WRITE ${OUT} "// Generated from ${IN}.\n#include <string_view>\nnamespace bv {\nextern const std::string_view ${NAME};\nconst std::string_view ${NAME} = R\"BVJS(${text})BVJS\";\n}  // namespace bv\n")
