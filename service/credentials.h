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
inline constexpr const char* kMeFile = "me.json";

// Seals token and writes it to token.bin (0600). An empty token removes the file instead and
// always succeeds. Fails, writing nothing, when sealing fails.
Error saveToken(const AppFolder& folder, const std::string& token);
// The stored token; empty when none is stored or it cannot be read or opened.
std::string loadToken(const AppFolder& folder);

// Writes the account record to me.json.
Error saveMe(const AppFolder& folder, const Me& me);
// The stored account record when me.json was read and decoded in full.
std::optional<Me> loadMe(const AppFolder& folder);

// Removes token.bin and me.json; failures are ignored.
void forgetCredentials(const AppFolder& folder);

// The account to use when the service answered fetched: that one, or, when the service could
// not be reached, the stored record if it names a studio.
Result<Me> accountOrStored(const Result<Me>& fetched, const std::optional<Me>& stored);

// Asks the service for the account behind api's token, falls back to the stored record by
// accountOrStored, and stores what it uses (a failed write is ignored).
Result<Me> fetchAccount(const Context& ctx, const API& api, const AppFolder& folder);

}  // namespace bv
