/*
 * Keeps the sealed device token and the account record in the application folder. Saving seals
 * through the system's key store and turns to a key file only when that store is missing or
 * locked; loading tries the key file first, then the key store. moveTokenToKeyStore later brings a
 * file-sealed token back under the store. The account record is the fallback when the service
 * cannot be reached.
 */
#include "service/credentials.h"

#include "platform/protect.h"
#include "platform/random.h"

namespace bv {
namespace {

// Far larger than any sealed token.
constexpr size_t kMaxTokenFile = 1 << 20;

bool keyStoreAway(const Error& err) {
  return is(err, errKeyStoreMissing) || is(err, errKeyStoreLocked);
}

Error saveWithKeyFile(const AppFolder& folder, const std::string& token) {
  std::string key(kSealKeyBytes, '\0');
  if (Error err = secureRandom(key.data(), key.size())) return err;
  Result<std::string> sealed = sealWithKey(key, token);
  if (!sealed.ok()) return sealed.err;
  // The key goes first, so a new token.bin is never on disk without the key that opens it.
  if (Error err = folder.writeFile(kTokenKeyFile, key)) return err;
  return folder.writeFile(kTokenFile, sealed.value);
}

}  // namespace

Error saveToken(const AppFolder& folder, const std::string& token, TokenKey* where) {
  if (token.empty()) {
    // Best effort, as in forgetCredentials.
    (void)folder.removeFile(kTokenFile);
    (void)folder.removeFile(kTokenKeyFile);
    return {};
  }
  Result<std::string> sealed = protect(token);
  if (keyStoreAway(sealed.err)) {
    if (where) *where = TokenKey::file;
    return saveWithKeyFile(folder, token);
  }
  if (!sealed.ok()) return sealed.err;
  if (where) *where = TokenKey::keyStore;
  // token.key is removed only after the new token.bin is written; if it lingers, it fails to open
  // that file and loadStoredToken goes on to the key store.
  if (Error err = folder.writeFile(kTokenFile, sealed.value)) return err;
  (void)folder.removeFile(kTokenKeyFile);  // a key of an older token
  return {};
}

StoredToken loadStoredToken(const AppFolder& folder) {
  StoredToken st;
  auto sealed = folder.readFile(kTokenFile, kMaxTokenFile);
  if (!sealed) return st;
  if (auto key = folder.readFile(kTokenKeyFile, kSealKeyBytes)) {
    Result<std::string> plain = openWithKey(*key, *sealed);
    if (plain.ok()) {
      st.token = plain.value;
      st.key = TokenKey::file;
      return st;
    }
  }
  Result<std::string> plain = unprotect(*sealed);
  st.token = plain.ok() ? plain.value : "";
  // Tells a token that may open later from one that failed for another reason; both come back
  // empty.
  st.later = keyStoreAway(plain.err);
  return st;
}

std::string loadToken(const AppFolder& folder) { return loadStoredToken(folder).token; }

bool moveTokenToKeyStore(const AppFolder& folder) {
  StoredToken st = loadStoredToken(folder);
  if (st.token.empty()) return false;
  if (st.key == TokenKey::keyStore) return true;
  Result<std::string> sealed = protect(st.token);
  // An Error counts as true when it holds a failure, so a failed seal or write returns here with
  // token.key still in place.
  if (!sealed.ok() || folder.writeFile(kTokenFile, sealed.value)) return false;
  (void)folder.removeFile(kTokenKeyFile);
  return true;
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
  (void)folder.removeFile(kTokenKeyFile);
  (void)folder.removeFile(kMeFile);
}

Result<Me> accountOrStored(const Result<Me>& fetched, const std::optional<Me>& stored) {
  // Every other error passes through unchanged, so a stored record stands in only for a service
  // that could not be reached.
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
