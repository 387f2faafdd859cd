/*
 * Removes the stored token file when given an empty token; for any other token it writes nothing
 * and returns an error.
 */
#include "app/pending_signin.h"
#include <filesystem>
#include <fstream>
#include <sstream>
#include "base/appdir.h"
namespace bv {
Error saveToken(const std::string& token) {
  std::string p = appDir() + "/token.bin";
  std::error_code ec;
  if (token.empty()) { std::filesystem::remove(p, ec); return {}; }
  return Error("protect is not built yet");
}
std::string loadToken() { return ""; }
Result<std::string> connectBrowser(const Context&, const URLOpener&) { return Error("not built"); }
}  // namespace bv
