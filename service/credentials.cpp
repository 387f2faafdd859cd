#include "service/credentials.h"

#include "platform/protect.h"

namespace bv {
namespace {

// Far larger than any sealed token.
constexpr size_t kMaxTokenFile = 1 << 20;

}  // namespace

Error saveToken(const AppFolder& folder, const std::string& token) {
  if (token.empty()) {
    (void)folder.removeFile(kTokenFile);  // best effort, as in forgetCredentials
    return {};
  }
  Result<std::string> sealed = protect(token);
  if (!sealed.ok()) return sealed.err;
  return folder.writeFile(kTokenFile, sealed.value);
}

std::string loadToken(const AppFolder& folder) {
  auto sealed = folder.readFile(kTokenFile, kMaxTokenFile);
  if (!sealed) return "";
  Result<std::string> plain = unprotect(*sealed);
  return plain.ok() ? plain.value : "";
}

Error saveMe(const AppFolder& folder, const Me& me) {
  return folder.writeJSON(kMeFile, toJSON(me));
}

std::optional<Me> loadMe(const AppFolder& folder) {
  Me me;
  if (folder.readJSON(kMeFile, [&](const Json& j) { return fromJSON(j, me); }) != ReadResult::ok)
    return std::nullopt;
  return me;
}

void forgetCredentials(const AppFolder& folder) {
  // Best effort: signing out locally has no failure to show.
  (void)folder.removeFile(kTokenFile);
  (void)folder.removeFile(kMeFile);
}

Result<Me> accountOrStored(const Result<Me>& fetched, const std::optional<Me>& stored) {
  if (is(fetched.err, errNoInternet) && stored && !stored->StudioID.empty()) return *stored;
  return fetched;
}

Result<Me> fetchAccount(const Context& ctx, const API& api, const AppFolder& folder) {
  Result<Me> me = api.Me(ctx);
  if (is(me.err, errNoInternet)) me = accountOrStored(me, loadMe(folder));
  if (me.ok()) (void)saveMe(folder, me.value);  // only a copy for offline starts
  return me;
}

}  // namespace bv
