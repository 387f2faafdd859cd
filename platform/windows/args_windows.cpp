/*
 * Takes the arguments from the process's own UTF-16 command line and returns them as UTF-8,
 * leaving out the program name.
 */
#include <windows.h>
#include <shellapi.h>

#include "platform/args.h"
#include "platform/windows/wide.h"

namespace bv {

std::vector<std::string> programArgs(int, char**) {
  int n = 0;
  wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &n);
  std::vector<std::string> out;
  if (!argv) return out;
  for (int i = 1; i < n; ++i) out.push_back(narrow(argv[i]));
  LocalFree(argv);
  return out;
}

}  // namespace bv
