// TEMPORARY: stands in for service/credentials.h and service/signin.h until they land.
#pragma once
#include <string>
#include "app/app.h"
namespace bv {
Error saveToken(const std::string& token);
std::string loadToken();
Result<std::string> connectBrowser(const Context& ctx, const URLOpener& opener);
}  // namespace bv
