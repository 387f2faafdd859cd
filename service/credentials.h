// The device token and the account record, kept in the application folder.
#pragma once

#include <optional>
#include <string>

#include "platform/appdir.h"
#include "base/context.h"
#include "base/error.h"
#include "service/api.h"
#include "service/records.h"

namespace bv {

inline constexpr const char* kTokenFile = "token.bin";
inline constexpr const char* kTokenKeyFile = "token.key";
inline constexpr const char* kMeFile = "me.json";

// Where the key that seals token.bin is kept.
enum class TokenKey {
  keyStore,  // the system's key store (the Secret Service, DPAPI)
  file,      // token.key (0600) beside it, while the key store is missing or locked
};

// Seals token and writes it to token.bin (0600): with the key store's key, or, when the key
// store is missing or locked, with a fresh key written to token.key. An empty token removes
// both files instead and always succeeds. Fails, writing nothing, when sealing fails or the
// key store refused. where, when given, tells which key sealed it.
Error saveToken(const AppFolder& folder, const std::string& token, TokenKey* where = nullptr);

struct StoredToken {
  std::string token;  // empty when none is stored or it cannot be opened now
  TokenKey key = TokenKey::keyStore;
  bool later = false;  // token.bin is there but its key store cannot be asked now
};
StoredToken loadStoredToken(const AppFolder& folder);
// The stored token; empty when none is stored or it cannot be read or opened.
std::string loadToken(const AppFolder& folder);

// Seals a token kept with token.key again with the key store's key once the key store
// answers, and removes token.key. True when the token is now sealed by the key store.
bool moveTokenToKeyStore(const AppFolder& folder);

// Writes the account record to me.json.
Error saveMe(const AppFolder& folder, const Me& me);
// The stored account record when me.json was read and decoded in full.
std::optional<Me> loadMe(const AppFolder& folder);

// Removes token.bin, token.key and me.json; failures are ignored.
void forgetCredentials(const AppFolder& folder);

// The account to use when the service answered fetched: that one, or, when the service could
// not be reached, the stored record if it names a studio.
Result<Me> accountOrStored(const Result<Me>& fetched, const std::optional<Me>& stored);

// Asks the service for the account behind api's token, falls back to the stored record by
// accountOrStored, and stores what it uses (a failed write is ignored).
Result<Me> fetchAccount(const Context& ctx, const API& api, const AppFolder& folder);

}  // namespace bv
