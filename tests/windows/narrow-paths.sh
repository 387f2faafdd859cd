#!/usr/bin/env bash
# Fails when compiled code of ours makes a path of narrow text, narrow text of a path, or opens
# a file by a narrow name: mingw reads and writes those in the ANSI code page, which mangles
# every name outside it. Paths cross through utf8Path and pathUTF8 (base/path.h) instead.
# The compiler tells these conversions by type, so the check reads the program's object files
# (not the tests') and names the functions that make them.
set -euo pipefail
objdump=${1:?usage: narrow-paths.sh OBJDUMP BUILD-DIR}
build=${2:?usage: narrow-paths.sh OBJDUMP BUILD-DIR}
# path::_S_convert<char> (and its local converter _UCvt) makes a path of narrow text,
# path::_S_str_convert<char> narrow text of a path, basic_filebuf::open(char const*) and the
# streams' std::string constructors open a narrow name.
narrow='path::_S_convert<char>|path::_S_str_convert<char,|basic_filebuf<char, std::char_traits<char> >::open\(char const\*|fstream<char, std::char_traits<char> >::basic_[io]?fstream\((char const\*|std::__cxx11::basic_string<char)'
found=0
while IFS= read -r -d '' obj; do
  # Functions of std:: and of cpp-httplib's header (file serving we never call) are not ours.
  hits=$("$objdump" -dr -C "$obj" | awk -v narrow="$narrow" '
    /^[0-9a-f]+ <.*>:$/ { fn = substr($0, index($0, "<") + 1); sub(/>:$/, "", fn); next }
    $0 ~ narrow && fn !~ /^((auto|void|bool) )?(std|httplib)::/ { gsub(/\(anonymous namespace\)/, "anonymous", fn); sub(/\(.*/, "", fn); print "  " fn }
  ' | sort -u)
  if [ -n "$hits" ]; then
    echo "narrow path conversion in ${obj#"$build"/}:" >&2
    echo "$hits" >&2
    found=1
  fi
done < <(find "$build" -name '*.obj' -not -path "$build/tests/*" -not -path "$build/bench/*" -print0)
exit "$found"
