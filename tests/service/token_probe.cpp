// A second process for the token tests: saves or loads the token of BV_PROBE_DIR.
//   token_probe save     seals BV_PROBE_TOKEN; exit 0 with the key store's key, 5 with token.key,
//                        or 3 with the error on stderr
//   token_probe load     exit 0 when the stored token is BV_PROBE_TOKEN, 1 when none, 2 otherwise,
//                        4 when it waits for a key store that cannot be asked
//   token_probe move     exit 0 when the token is now sealed by the key store, 1 otherwise
//   token_probe protect  exit 0 when sealing works, 10 no service, 11 locked, 12 refused
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/protect.h"
#include "service/credentials.h"

int main(int argc, char** argv) {
  const char* dir = std::getenv("BV_PROBE_DIR");
  const char* token = std::getenv("BV_PROBE_TOKEN");
  if (argc != 2 || !dir || !token) return 64;
  std::string mode = argv[1];
  bv::AppFolder folder(dir);
  if (mode == "save") {
    bv::TokenKey key = bv::TokenKey::keyStore;
    bv::Error err = bv::saveToken(folder, token, &key);
    if (!err) return key == bv::TokenKey::keyStore ? 0 : 5;
    std::fprintf(stderr, "%s\n", err.text().c_str());
    return 3;
  }
  if (mode == "load") {
    bv::StoredToken got = bv::loadStoredToken(folder);
    if (got.later) return 4;
    return got.token == token ? 0 : got.token.empty() ? 1 : 2;
  }
  if (mode == "move") return bv::moveTokenToKeyStore(folder) ? 0 : 1;
  if (mode == "protect") {
    bv::Error err = bv::protect(token).err;
    if (err) std::fprintf(stderr, "%s\n", err.text().c_str());
    if (!err) return 0;
    if (is(err, bv::errKeyStoreMissing)) return 10;
    if (is(err, bv::errKeyStoreLocked)) return 11;
    return is(err, bv::errKeyStoreRefused) ? 12 : 13;
  }
  return 64;
}
