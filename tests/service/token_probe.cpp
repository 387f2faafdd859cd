// A second process for the token tests: saves or loads the token of BV_PROBE_DIR.
//   token_probe save   seals BV_PROBE_TOKEN; exit 0, or 3 with the error on stderr
//   token_probe load   exit 0 when the stored token is BV_PROBE_TOKEN, 1 when none, 2 otherwise
#include <cstdio>
#include <cstdlib>
#include <string>

#include "service/credentials.h"

int main(int argc, char** argv) {
  const char* dir = std::getenv("BV_PROBE_DIR");
  const char* token = std::getenv("BV_PROBE_TOKEN");
  if (argc != 2 || !dir || !token) return 64;
  std::string mode = argv[1];
  if (mode == "save") {
    bv::Error err = bv::saveToken(bv::AppFolder(dir), token);
    if (!err) return 0;
    std::fprintf(stderr, "%s\n", err.text().c_str());
    return 3;
  }
  if (mode == "load") {
    std::string got = bv::loadToken(bv::AppFolder(dir));
    return got == token ? 0 : got.empty() ? 1 : 2;
  }
  return 64;
}
