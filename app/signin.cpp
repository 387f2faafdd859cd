// Signing this computer in and out.
#include <filesystem>

#include "app/app.h"
#include "app/pending_signin.h"
#include "base/appdir.h"
#include "service/api.h"

namespace bv {

using namespace std::chrono_literals;

namespace {

constexpr auto kSignInLimit = 660s;

std::string signInMessage(const Error& err) {
  if (err.text() == "cancelled") return "Sign in was cancelled.";
  if (is(err, errNoInternet)) return "No internet connection. Try again when you are online.";
  return "Could not sign in. Please try again.";
}

}  // namespace

void App::SignIn() {
  {
    std::lock_guard lk(mu);
    if (connecting) return;
    connecting = true;
    connectErr.clear();
  }
  emit();
  spawn([this] { signInFlow(); });
}

void App::signInFlow() {
  auto [ctx, cancel] = Context::withTimeout(life, kSignInLimit);
  URLOpener opener = [this](const std::string& url) {
    if (!shell) return Error("no browser");
    shell->openURL(url);
    return Error();
  };
  auto connect = deps.connect ? deps.connect : connectBrowser;
  Result<std::string> got = connect(ctx, opener);
  Error err = got.err;
  if (!err) err = saveToken(got.value);
  if (!err) err = useToken(ctx, got.value);
  {
    std::lock_guard lk(mu);
    connecting = false;
    if (err) connectErr = signInMessage(err);
  }
  showWindow();
  emit();
  cancel();
}

void App::CancelSignIn() {
  {
    std::lock_guard lk(mu);
    connecting = false;
  }
  emit();
}

Error App::useToken(const Context& ctx, const std::string& token) {
  auto client = NewAPI(token, deps.apiBase);
  Result<Me> got = client->Me(ctx);
  if (is(got.err, errNoInternet)) {
    Me stored;
    if (readJSON("me.json", [&](const Json& j) { return fromJSON(j, stored); }) &&
        !stored.StudioID.empty()) {
      got = stored;
    }
  }
  if (got.err) return got.err;
  (void)writeJSON("me.json", toJSON(got.value));
  auto account = std::make_shared<Me>(got.value);
  {
    std::lock_guard lk(mu);
    api = client;
    me = account;
  }
  engine->SetAPI(client, account);
  return {};
}

void App::signOutLocal() {
  (void)saveToken("");
  std::error_code ec;
  std::filesystem::remove(std::filesystem::path(appDir()) / "me.json", ec);
  {
    std::lock_guard lk(mu);
    api.reset();
    me.reset();
  }
  engine->SetAPI(nullptr, nullptr);
  emit();
}

void App::SignOut() { signOutLocal(); }

}  // namespace bv
