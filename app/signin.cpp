// Signing this computer in and out.
#include "app/app.h"
#include "service/api.h"
#include "service/credentials.h"
#include "service/signin.h"

namespace bv {

using namespace std::chrono_literals;

namespace {

// Eleven minutes for the whole sign-in, from opening the browser to fetching the account.
constexpr auto kSignInLimit = 660s;

}  // namespace

Result<std::string> connectBrowser(const Context& ctx, const OpenURL& opener,
                                   const StoreToken& store, const std::string& siteBase,
                                   const std::string& apiBase) {
  ConnectOptions opts;
  opts.siteBase = siteBase;
  opts.apiBase = apiBase;
  opts.store = store;
  Result<Claimed> c = Connect(ctx, opener, opts);
  if (c.err) return c.err;
  return c.value.Token;
}

void App::SignIn() {
  {
    MutexLock lk(mu);
    // Tested and set under one lock, so two calls at the same moment start one flow.
    if (connecting) return;
    connecting = true;
    connectErr.clear();
  }
  emit();
  spawn([this] { signInFlow(); });
}

void App::signInFlow() {
  auto [ctx, cancel] = Context::withTimeout(life, kSignInLimit);
  OpenURL opener = [this](const std::string& url) {
    Shell* s = host();
    if (!s) return Error("no browser");
    return s->openURL(url);
  };
  // Handed to connect so that the token is saved during the sign-in, before the account is fetched
  // below.
  StoreToken store = [this](const std::string& token) { return keepToken(token); };
  Result<std::string> got = deps.connect(ctx, opener, store);
  Error err = got.err;
  if (!err) err = useToken(ctx, got.value);
  {
    MutexLock lk(mu);
    connecting = false;
    if (err) connectErr = signInFailureText(err);
  }
  showWindow();
  emit();
  cancel();
}

Error App::keepToken(const std::string& token) {
  TokenKey key = TokenKey::keyStore;
  if (Error err = saveToken(deps.folder, token, &key)) return err;
  bool watch = false;
  {
    MutexLock lk(mu);
    withoutKeyStore = key == TokenKey::file;
    // True only when the key went to the file and no watcher runs yet; a second such sign-in finds
    // keyWatch set and starts none. The task is spawned after the lock is released.
    watch = withoutKeyStore && !keyWatch;
    keyWatch = keyWatch || watch;
  }
  if (watch) spawn([this] { watchKeyStore(); });
  return {};
}

void App::CancelSignIn() {
  {
    MutexLock lk(mu);
    connecting = false;
  }
  emit();
}

Error App::useToken(const Context& ctx, const std::string& token) {
  auto client = NewAPI(token, deps.apiBase);
  // The account from the service, or the stored one while it cannot be reached; kept in me.json.
  Result<Me> got = fetchAccount(ctx, *client, deps.folder);
  // On failure the client and account in use stay as they were.
  if (got.err) return got.err;
  signedInAs(std::move(client), got.value);
  return {};
}

// The view and the engine share this one copy of the account, so storage the engine adds shows in
// the next view.
void App::signedInAs(std::shared_ptr<API> client, const Me& account) {
  auto shared = std::make_shared<Me>(account);
  {
    MutexLock lk(mu);
    api = client;
    me = shared;
  }
  engine->SetAPI(client, shared);
}

// Clears the stored credentials, then App's state, then the engine's. A view being built may still
// hold the old account, so the emit at the end brings a newer one.
void App::signOutLocal() {
  forgetCredentials(deps.folder);
  {
    MutexLock lk(mu);
    api.reset();
    me.reset();
    withoutKeyStore = false;
  }
  engine->SetAPI(nullptr, nullptr);
  emit();
}

void App::SignOut() { signOutLocal(); }

}  // namespace bv
