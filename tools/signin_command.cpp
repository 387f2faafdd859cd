// brimvale-tool sign-in: the uploader's browser sign-in, keeping the token where it does.
#include <cstdio>

#include "platform/appdir.h"
#include "service/credentials.h"
#include "service/signin.h"
#include "shell/open.h"
#include "tools/commands.h"

namespace bv {

int signInCommand(const std::vector<std::string>& args) {
  if (!args.empty()) {
    std::fputs("usage: brimvale-tool sign-in\n", stderr);
    return 1;
  }
  BrowserOpener browser;  // its redirect pages live until the sign-in ends
  OpenURL opener = [&browser](const std::string& url) {
    std::fprintf(stderr, "Sign in in your browser. If it did not open, open this address:\n  %s\n",
                 url.c_str());
    (void)browser.open(url);  // without a browser the address above still serves
    return Error();
  };
  auto [ctx, done] = Context::withTimeout(Context::background(), std::chrono::seconds(660));
  Result<Claimed> claimed = Connect(ctx, opener);
  if (claimed.err) {
    std::fprintf(stderr, "brimvale-tool sign-in: %s\n", signInFailureText(claimed.err).c_str());
    return 1;
  }
  AppFolder folder = AppFolder::fromEnvironment();
  if (Error err = saveToken(folder, claimed.value.Token)) {
    std::fprintf(stderr, "brimvale-tool sign-in: cannot keep the token: %s\n", err.text().c_str());
    return 1;
  }
  (void)fetchAccount(ctx, *NewAPI(claimed.value.Token), folder);  // the account, for the uploader
  std::printf("Signed in to %s\n", claimed.value.StudioName.c_str());
  return 0;
}

}  // namespace bv
