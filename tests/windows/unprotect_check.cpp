// brimvale-unprotect-check FILE: whether this user's DPAPI opens the sealed FILE. Prints only
// the opened size, never the contents. Exit status 0 when it opens, 1 otherwise.
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

#include "platform/protect.h"

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  std::ifstream in(argv[1], std::ios::binary);
  std::string sealed(std::istreambuf_iterator<char>(in), {});
  bv::Result<std::string> plain = bv::unprotect(sealed);
  if (plain.err) {
    std::fprintf(stderr, "not opened: %s\n", plain.err.text().c_str());
    return 1;
  }
  std::printf("opened %zu bytes\n", plain.value.size());
  return 0;
}
