#include "service/transport.h"

#include <curl/curl.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <mutex>
#include <optional>

#include "platform/server_cert.h"

namespace bv {

const Error errExchange("http exchange failed");

namespace {

using std::chrono::steady_clock;
using TimePoint = steady_clock::time_point;
using std::chrono::milliseconds;

void initCurl() {
  static const CURLcode rc = curl_global_init(CURL_GLOBAL_DEFAULT);
  (void)rc;
}

// One easy handle on a multi handle of its own: the multi keeps the connection between
// exchanges, and curl_multi_wakeup lets another thread end a wait at once.
struct Session {
  CURLM* multi = curl_multi_init();
  CURL* easy = curl_easy_init();

  Session() {
    if (multi) curl_multi_setopt(multi, CURLMOPT_MAXCONNECTS, 1L);
  }
  ~Session() {
    if (easy) curl_easy_cleanup(easy);
    if (multi) curl_multi_cleanup(multi);
  }
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;
};

// Where an http or https address leads.
struct Origin {
  std::string scheme, host, port;
  std::string key() const { return scheme + "://" + host + ":" + port; }  // one pool per key
};

std::optional<Origin> originOf(const std::string& url) {
  std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> u(curl_url(), curl_url_cleanup);
  if (!u || curl_url_set(u.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) return {};
  auto part = [&](CURLUPart p, unsigned flags) -> std::optional<std::string> {
    char* v = nullptr;
    if (curl_url_get(u.get(), p, &v, flags) != CURLUE_OK) return {};
    std::string s(v);
    curl_free(v);
    return s;
  };
  auto scheme = part(CURLUPART_SCHEME, 0);
  auto host = part(CURLUPART_HOST, 0);
  auto port = part(CURLUPART_PORT, CURLU_DEFAULT_PORT);
  if (!scheme || !host || !port || (*scheme != "http" && *scheme != "https")) return {};
  return Origin{*scheme, *host, *port};
}

// What the callbacks of one exchange share.
struct Transfer {
  Transfer(const HTTPRequest& req, const Origin& origin, CURL* easy, const Clock& clock)
      : req(req), origin(origin), easy(easy), clock(clock) {}

  const HTTPRequest& req;
  const Origin& origin;
  CURL* easy;
  const Clock& clock;  // what the stall and header limits are measured on
  HTTPResponse res;
  int64_t sent = 0;
  Error readErr;
  Error refused;             // the server's certificate, when the check of our own refused it
  bool capped = false;       // the answer reached maxAnswer and reading stopped
  bool headersDone = false;  // the final answer header has arrived
  std::optional<TimePoint> bodySentAt;
  bool sending = false;  // curl asked for the body: the connection is set up
  int64_t moved = 0;     // bytes of the body read for sending and of the answer received
  char errbuf[CURL_ERROR_SIZE] = {};

  // Whether bytes should be flowing: the body is being sent or the answer's body arrives.
  bool flowing() const { return (sending && !bodySentAt) || headersDone; }
};

// Notes when the transfer began to flow or last moved another kStallBytes; it is stalled
// when neither happened for the request's stallLimit while it should be flowing.
struct StallWatch {
  bool flowing = false;
  int64_t mark = 0;
  TimePoint since;

  // The moment the transfer counts as stalled unless more moves; none when not flowing.
  std::optional<TimePoint> update(const Transfer& t, TimePoint now) {
    bool was = std::exchange(flowing, t.flowing());
    if (!flowing || t.req.stallLimit.count() <= 0) return {};
    if (!was || t.moved - mark >= kStallBytes) {
      mark = t.moved;
      since = now;
    }
    return since + t.req.stallLimit;
  }
};

size_t onRead(char* buf, size_t size, size_t nitems, void* p) {
  auto* t = static_cast<Transfer*>(p);
  t->sending = true;
  size_t want = size_t(std::min<int64_t>(int64_t(size * nitems), t->req.bodySize - t->sent));
  if (want == 0) return 0;
  Result<size_t> got = t->req.body->Read(buf, want);
  if (got.err) {
    t->readErr = got.err;
    return CURL_READFUNC_ABORT;
  }
  if (got.value == 0) {
    t->readErr = Error("the request body ended before its declared length");
    return CURL_READFUNC_ABORT;
  }
  t->sent += int64_t(got.value);
  t->moved += int64_t(got.value);
  if (t->sent == t->req.bodySize) t->bodySentAt = t->clock.now();
  return got.value;
}

// Curl rewinds a body to resend it, for example when a reused connection turns out closed.
int onSeek(void* p, curl_off_t offset, int origin) {
  auto* t = static_cast<Transfer*>(p);
  if (offset != 0 || origin != SEEK_SET) return CURL_SEEKFUNC_CANTSEEK;
  if (t->sent == 0) return CURL_SEEKFUNC_OK;
  if (!t->req.body->rewind()) return CURL_SEEKFUNC_CANTSEEK;
  t->sent = 0;
  if (t->req.bodySize > 0) t->bodySentAt.reset();
  return CURL_SEEKFUNC_OK;
}

size_t onWrite(char* data, size_t size, size_t nmemb, void* p) {
  auto* t = static_cast<Transfer*>(p);
  size_t len = size * nmemb;
  t->moved += int64_t(len);
  size_t room = t->req.maxAnswer - t->res.Body.size();
  t->res.Body.append(data, std::min(len, room));
  if (len > room) {
    t->capped = true;
    return 0;  // stops the transfer
  }
  return len;
}

size_t onHeader(char* data, size_t size, size_t nitems, void* p) {
  auto* t = static_cast<Transfer*>(p);
  size_t len = size * nitems;
  bool blank = (len == 2 && data[0] == '\r' && data[1] == '\n') || (len == 1 && data[0] == '\n');
  if (blank) {
    long code = 0;
    curl_easy_getinfo(t->easy, CURLINFO_RESPONSE_CODE, &code);
    if (code >= 200) t->headersDone = true;  // not the end of a 1xx block
  }
  return len;
}

// Certificate authorities to trust instead of the system's, named as curl's own tool takes them
// (the tests set it). The Windows build keeps to the system's certificate store.
const char* caBundle() {
#ifdef _WIN32
  return nullptr;
#else
  static const std::string path = [] {
    const char* v = std::getenv("CURL_CA_BUNDLE");
    return std::string(v ? v : "");
  }();
  return path.empty() ? nullptr : path.c_str();
#endif
}

#ifdef _WIN32
// Schannel under Wine takes any certificate: every connection is checked here as well, once
// it is set up and before the request goes out.
int onConnected(void* p, char*, char*, int, int) {
  auto* t = static_cast<Transfer*>(p);
  if (t->origin.scheme != "https") return CURL_PREREQFUNC_OK;
  curl_tlssessioninfo* tls = nullptr;
  if (curl_easy_getinfo(t->easy, CURLINFO_TLS_SSL_PTR, &tls) != CURLE_OK || !tls ||
      tls->backend != CURLSSLBACKEND_SCHANNEL || !tls->internals) {
    t->refused = Error("the TLS connection cannot be checked");
    return CURL_PREREQFUNC_ABORT;
  }
  t->refused = checkServerCertificate(tls->internals, t->origin.host);
  return t->refused ? CURL_PREREQFUNC_ABORT : CURL_PREREQFUNC_OK;
}
#endif

using Headers = std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)>;

Headers buildHeaders(const HTTPRequest& req) {
  curl_slist* list = nullptr;
  auto add = [&](const std::string& line) {
    if (curl_slist* n = curl_slist_append(list, line.c_str())) list = n;
  };
  for (const auto& [name, value] : req.headers) add(name + ": " + value);
  add("Expect:");  // send bodies at once instead of waiting for "100 Continue"
  return Headers(list, curl_slist_free_all);
}

void configure(CURL* e, Transfer& t, const HTTPOptions& o, curl_slist* headers) {
  const HTTPRequest& req = t.req;
  curl_easy_setopt(e, CURLOPT_URL, req.url.c_str());
  curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
  // Schannel fails a certificate whose revocation servers it cannot reach (a firewall, a
  // captive network); a revoked one still fails. Other TLS libraries ignore the flag.
  curl_easy_setopt(e, CURLOPT_SSL_OPTIONS, long(CURLSSLOPT_REVOKE_BEST_EFFORT));
  if (const char* ca = caBundle()) curl_easy_setopt(e, CURLOPT_CAINFO, ca);
  curl_easy_setopt(e, CURLOPT_ERRORBUFFER, t.errbuf);
  curl_easy_setopt(e, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, onWrite);
  curl_easy_setopt(e, CURLOPT_WRITEDATA, &t);
  curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, onHeader);
  curl_easy_setopt(e, CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(e, CURLOPT_READFUNCTION, onRead);
  curl_easy_setopt(e, CURLOPT_READDATA, &t);
  curl_easy_setopt(e, CURLOPT_SEEKFUNCTION, onSeek);
  curl_easy_setopt(e, CURLOPT_SEEKDATA, &t);
#ifdef _WIN32
  curl_easy_setopt(e, CURLOPT_PREREQFUNCTION, onConnected);
  curl_easy_setopt(e, CURLOPT_PREREQDATA, &t);
#endif
  if (req.method == "POST") {
    curl_easy_setopt(e, CURLOPT_POST, 1L);
    curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(req.bodySize));
  } else if (req.method == "PUT") {
    curl_easy_setopt(e, CURLOPT_UPLOAD, 1L);
    curl_easy_setopt(e, CURLOPT_INFILESIZE_LARGE, curl_off_t(req.bodySize));
  } else {
    curl_easy_setopt(e, CURLOPT_HTTPGET, 1L);
  }
  if (o.total.count() > 0) curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, long(o.total.count()));
  if (o.connect.count() > 0)
    curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, long(o.connect.count()));
  if (o.keepAlive.count() > 0) {
    curl_easy_setopt(e, CURLOPT_TCP_KEEPALIVE, 1L);
    curl_easy_setopt(e, CURLOPT_TCP_KEEPIDLE, long(o.keepAlive.count()));
    curl_easy_setopt(e, CURLOPT_TCP_KEEPINTVL, long(o.keepAlive.count()));
  }
  curl_easy_setopt(e, CURLOPT_MAXAGE_CONN, long(o.idleClose.count()));
}

// The longest wait for the socket. Wine reports a partial non-blocking send as complete and
// never signals the socket writable again, so curl would sleep until this wakes it.
constexpr milliseconds kMaxWait(250);

// How long the loop may sleep before it has to look at the socket and the clock again.
int nextWake(const Context& ctx, const Transfer& t, const HTTPOptions& o, TimePoint now,
             std::optional<TimePoint> stalledAt) {
  TimePoint wake = now + kMaxWait;
  if (auto dl = ctx.deadline()) wake = std::min(wake, now + (*dl - steady_clock::now()));
  if (o.headerWait.count() > 0 && t.bodySentAt && !t.headersDone)
    wake = std::min(wake, *t.bodySentAt + o.headerWait);
  if (stalledAt) wake = std::min(wake, *stalledAt);
  auto ms = std::chrono::ceil<milliseconds>(wake - now).count();
  return int(std::clamp<int64_t>(ms, 0, kMaxWait.count()));
}

Error exchangeError(const char* text) { return Error(text, errExchange); }

}  // namespace

struct HTTPClient::Pool {
  struct Idle {
    std::shared_ptr<Session> s;
    TimePoint since;
  };
  std::mutex mu;
  std::map<std::string, std::vector<Idle>> idle;  // per host, most recently used last

  std::shared_ptr<Session> take(const std::string& key, std::chrono::seconds idleClose) {
    std::vector<Idle> stale;  // closed after the lock is released
    std::shared_ptr<Session> s;
    {
      std::lock_guard lk(mu);
      auto now = steady_clock::now();
      for (auto& [host, list] : idle) {
        auto old = std::partition(list.begin(), list.end(),
                                  [&](const Idle& i) { return now - i.since >= idleClose; });
        std::move(list.begin(), old, std::back_inserter(stale));
        list.erase(list.begin(), old);
      }
      auto it = idle.find(key);
      if (it != idle.end() && !it->second.empty()) {
        s = std::move(it->second.back().s);
        it->second.pop_back();
      }
    }
    return s ? s : std::make_shared<Session>();
  }

  void give(const std::string& key, std::shared_ptr<Session> s, size_t limit) {
    std::vector<Idle> evicted;
    {
      std::lock_guard lk(mu);
      auto& list = idle[key];
      list.push_back({std::move(s), steady_clock::now()});
      while (list.size() > limit) {
        evicted.push_back(std::move(list.front()));
        list.erase(list.begin());
      }
    }
  }
};

HTTPClient::HTTPClient(HTTPOptions options) : options_(options), pool_(std::make_unique<Pool>()) {
  initCurl();
}

HTTPClient::~HTTPClient() = default;

namespace {

// How a transfer's loop ended: curl's own result, or the reason the loop stopped it.
struct Ending {
  bool finished = false;
  CURLcode rc = CURLE_OK;
  Error stop;
};

// Drives one transfer until curl is done with it, the context ends, the answer's header is
// late or the transfer stalls. A cancel wakes the wait at once.
Ending drive(const Context& ctx, const std::shared_ptr<Session>& s, Transfer& t,
             const HTTPOptions& o) {
  CancelCallback wake = ctx.onCancel([s] { curl_multi_wakeup(s->multi); });
  StallWatch stall;
  for (;;) {
    int running = 0;
    if (curl_multi_perform(s->multi, &running) != CURLM_OK)
      return {false, CURLE_OK, exchangeError("HTTP exchange broke down")};
    int left = 0;
    if (CURLMsg* m = curl_multi_info_read(s->multi, &left); m && m->msg == CURLMSG_DONE)
      return {true, m->data.result, {}};
    if (running == 0)
      return {false, CURLE_OK, exchangeError("HTTP exchange ended without a result")};
    if (Error e = ctx.err()) return {false, CURLE_OK, e};
    auto now = t.clock.now();
    if (o.headerWait.count() > 0 && t.bodySentAt && !t.headersDone &&
        now >= *t.bodySentAt + o.headerWait)
      return {false, CURLE_OK, exchangeError("timeout awaiting the answer's header")};
    std::optional<TimePoint> stalledAt = stall.update(t, now);
    if (stalledAt && now >= *stalledAt)
      return {false, CURLE_OK, exchangeError("timeout: the transfer stalled")};
    curl_multi_poll(s->multi, nullptr, 0, nextWake(ctx, t, o, now, stalledAt), nullptr);
  }
}

// The answer, or the error that stands for how the exchange went.
Result<HTTPResponse> outcome(const Context& ctx, Transfer& t, const Ending& end,
                             const std::string& curlText) {
  bool answered = end.rc == CURLE_OK || (end.rc == CURLE_WRITE_ERROR && t.capped);
  if (end.finished && answered && t.headersDone) return std::move(t.res);
  if (Error e = ctx.err()) return e;
  if (!end.finished) return end.stop;
  if (t.refused) return exchangeError(t.refused.text().c_str());
  if (t.readErr) return t.readErr;
  if (t.headersDone) return std::move(t.res);  // the body broke off: keep what arrived
  if (answered) return exchangeError("the answer's header was cut off");
  return exchangeError(curlText.c_str());
}

}  // namespace

Result<HTTPResponse> HTTPClient::Do(const Context& ctx, const HTTPRequest& req) const {
  if (Error e = ctx.err()) return e;
  std::optional<Origin> origin = originOf(req.url);
  if (!origin) return Error("invalid request address");
  std::string key = origin->key();
  if (req.bodySize > 0 && !req.body) return Error("request body missing");
  std::shared_ptr<Session> s = pool_->take(key, options_.idleClose);
  if (!s->multi || !s->easy) return exchangeError("cannot start an HTTP exchange");

  Transfer t(req, *origin, s->easy, *options_.clock);
  if (req.bodySize == 0) t.bodySentAt = t.clock.now();
  Headers headers = buildHeaders(req);
  configure(s->easy, t, options_, headers.get());
  Ending end;
  if (curl_multi_add_handle(s->multi, s->easy) == CURLM_OK) {
    end = drive(ctx, s, t, options_);
    curl_multi_remove_handle(s->multi, s->easy);  // mid-transfer this closes the connection
  } else {
    end.stop = exchangeError("cannot start an HTTP exchange");
  }
  long status = 0;
  curl_easy_getinfo(s->easy, CURLINFO_RESPONSE_CODE, &status);
  t.res.Status = status;
  std::string curlText = t.errbuf[0] ? t.errbuf : curl_easy_strerror(end.rc);
  curl_easy_reset(s->easy);  // drops every pointer into this call
  pool_->give(key, std::move(s), options_.idlePerHost);
  return outcome(ctx, t, end, curlText);
}

}  // namespace bv
