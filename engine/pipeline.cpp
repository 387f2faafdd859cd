// One photo from its file into the gallery: check, renditions, three uploads, registration.
#include <array>
#include <atomic>
#include <filesystem>
#include <thread>

#include "base/lower.h"
#include "base/path.h"
#include "engine/internal.h"
#include "engine/turn.h"
#include "photos/prepare.h"
#include "platform/files.h"
#include "platform/localtime.h"
#include "service/api.h"

namespace bv {
namespace fs = std::filesystem;

namespace {

// Compares the file's first bytes with the signature of its declared type. The size tests come
// first, so a short or empty head is a mismatch. For WebP, bytes 4 to 7 hold the RIFF length,
// which differs by file, so only bytes 0 to 3 and 8 to 11 are compared. Any other type gives
// false, and doItem then fails the photo.
bool sniff(const std::string& head, const std::string& mime) {
  if (mime == "image/png") return head.size() >= 8 && head.compare(0, 8, "\x89PNG\r\n\x1a\n") == 0;
  if (mime == "image/jpeg") return head.size() >= 3 && head.compare(0, 3, "\xFF\xD8\xFF") == 0;
  if (mime == "image/webp")
    return head.size() >= 12 && head.compare(0, 4, "RIFF") == 0 && head.compare(8, 4, "WEBP") == 0;
  return false;
}

std::string upper(std::string s) {
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  return s;
}

// Rounds down to whole seconds before converting, so the fraction is dropped the same way for
// times before 1970.
DateTime localClock(fs::file_time_type t) {
  auto secs = std::chrono::floor<std::chrono::seconds>(std::chrono::file_clock::to_sys(t));
  LocalTime lt = toLocal(secs.time_since_epoch().count());
  return DateTime{lt.year, lt.month, lt.day, lt.hour, lt.minute, lt.second};
}

// Only a failed open sets err. A size or time that cannot be read is just left empty: the scanned
// size then stands in, or the photo gets no date from its file.
FileCheck checkFile(const std::string& path) {
  FileCheck fc;
  Result<std::unique_ptr<std::streambuf>> file = openRegularFile(path);
  if (file.err) {
    fc.err = file.err;
    return fc;
  }
  // 16 bytes cover the longest signature sniff tests, 12 for WebP. A shorter file gives a shorter
  // head.
  char buf[16];
  fc.head.assign(buf, size_t(file.value->sgetn(buf, sizeof buf)));
  std::error_code ec;
  auto size = fs::file_size(utf8Path(path), ec);
  if (!ec) fc.size = static_cast<int64_t>(size);
  auto mtime = fs::last_write_time(utf8Path(path), ec);
  if (!ec) fc.modified = mtime;
  return fc;
}

// A link asked for ahead is used only while storage surely still takes it.
constexpr std::chrono::minutes kLinkFresh{5};

// Body 0 is the thumbnail, 1 the web rendition, 2 the original. Keys, links, sizes and results all
// use this numbering.
std::string bodyMime(const Item& item, int body) { return body < 2 ? "image/jpeg" : item.Mime; }

}  // namespace

void Engine::Impl::failItem(Item& item, const std::string& msg, bool lasting) {
  {
    MutexLock lk(mu);
    item.Status = ItemStatus::fail;
    item.Err = msg;
    item.Lasting = lasting;
    dirty = true;
  }
  poke();
}

// Bytes of all three bodies pass through here, so the window measures the whole traffic although
// only originals take its slots.
void Engine::Impl::sentNow(int64_t n) {
  addBytes(n);
  window.sent(n, std::chrono::steady_clock::now());
}

void Engine::Impl::trace(const Turn& turn, const char* step, int body, bool begin) {
  if (deps.trace) deps.trace({turn.worker, turn.item->Path, step, body, begin});
}

// Does the work that can be done before a photo's turn, and leaves the item itself unchanged. It
// reports no failure: it returns early with what it has in the Turn, and doItem reads the reason
// from there when the turn comes.
Turn Engine::Impl::readyItem(const Context& ctx, Job& job, int worker, std::shared_ptr<Item> item) {
  Turn t;
  t.worker = worker;
  t.item = std::move(item);
  std::shared_ptr<API> client;
  std::shared_ptr<Me> account;
  int64_t scanned;
  {
    // The copied pointers keep client and account alive for this call even if the engine's own are
    // replaced. Size is read under the lock because doItem may write it.
    MutexLock lk(mu);
    client = api;
    account = me;
    scanned = t.item->Size;
  }
  t.file = checkFile(t.item->Path);
  if (!client || !account || t.file.err || !sniff(t.file.head, t.item->Mime)) return t;

  trace(t, "prepSem", -1, true);
  // Bounds how many renditions are made at once. No slot means ctx ended, and prep stays empty. A
  // return added between here and the release would lose the slot for good.
  bool slot = prepSem.acquire(ctx);
  trace(t, "prepSem", -1, false);
  if (!slot) return t;
  trace(t, "prepare", -1, true);
  t.prep = Prepare(t.item->Path, t.item->Mime);
  trace(t, "prepare", -1, false);
  prepSem.release();
  if (t.prep->err) return t;

  // One identifier names all three stored files and later the gallery row, so retries write to the
  // same keys.
  t.id = newID();
  std::string base = "studios/" + account->StudioID + "/" + job.GalleryID;
  t.keys = {base + "/thumb/" + t.id + ".jpg", base + "/web/" + t.id + ".jpg",
            base + "/orig/" + t.id + "." + t.item->Ext};
  const Prepared& p = t.prep->value;
  int64_t sizes[3] = {int64_t(p.Thumb.size()), int64_t(p.Web.size()),
                      t.file.size.value_or(scanned)};
  // Each call writes only its own element of links, so the three threads need no lock between
  // them.
  auto ask = [&](int i) {
    trace(t, "link", i, true);
    t.links[i] = client->UploadLink(ctx, t.keys[i], bodyMime(*t.item, i), sizes[i]);
    trace(t, "link", i, false);
  };
  // Time and outage count are taken before asking, so a link never seems younger than it is, and
  // an outage during the asking makes it stale.
  t.linksAt = std::chrono::steady_clock::now();
  t.outagesAtLinks = outages;
  {
    // Both threads are joined at the end of this block, so links is complete before t is returned.
    std::jthread thumb(ask, 0), web(ask, 1);
    ask(2);
  }
  return t;
}

// One body through withRetry: its first attempt starts from the link asked for ahead.
Error Engine::Impl::uploadBody(const Context& ctx, const API& client, Turn& t, int i,
                               const Opener& open, int64_t size,
                               const std::function<void(int64_t)>& progress) {
  const std::string& key = t.keys[i];
  std::string mime = bodyMime(*t.item, i);
  // A link asked for ahead without a network is asked for again, as is one asked for before the
  // engine last went offline: the service may have changed meanwhile.
  bool fresh =
      std::chrono::steady_clock::now() - t.linksAt < kLinkFresh && outages == t.outagesAtLinks;
  std::optional<Result<std::string>> ahead;
  // Other errors are kept: they count as the first attempt's result, and withRetry decides whether
  // to go on.
  if (fresh && t.links[i] && !is(t.links[i]->err, errNoInternet)) ahead = std::move(t.links[i]);
  int64_t sent = 0;
  std::chrono::steady_clock::time_point lastByte;
  auto count = [&](int64_t n) {
    progress(n);
    if ((sent += n) == size) {
      lastByte = std::chrono::steady_clock::now();
      trace(t, "sent", i, true);
    }
  };
  return withRetry(ctx, [&]() -> Error {
    Result<std::string> link;
    if (ahead) {
      link = std::move(*ahead);
      ahead.reset();
    } else {
      trace(t, "link", i, true);
      link = client.UploadLink(ctx, key, mime, size);
      trace(t, "link", i, false);
    }
    if (link.err) return link.err;
    // Each attempt counts from zero. With 3 MB left over from a broken attempt at 10 MB, the next
    // would seem complete after 7 MB and end at 13, so its answer time would not be measured.
    sent = 0;
    // Only originals wait for a slot in the window. It is held for the Put alone, not during the
    // completion or the pause before a retry.
    if (i == 2) {
      trace(t, "sendSem", i, true);
      bool slot = window.acquire(ctx);
      trace(t, "sendSem", i, false);
      if (!slot) return ctx.err();
    }
    trace(t, "put", i, true);
    // Opens a new reader each time it is called, so a repeated Put starts from the first byte.
    Opener limited = [&]() -> Result<std::unique_ptr<Reader>> {
      Result<std::unique_ptr<Reader>> r = open();
      if (r.err) return r;
      return std::unique_ptr<Reader>(
          std::make_unique<LimitedReader>(std::move(r.value), putLimit, ctx));
    };
    Error err = client.Put(ctx, link.value, mime, size, limited, count);
    trace(t, "put", i, false);
    if (i == 2) {
      window.release();
      // Measures the wait from the last byte to the answer, so it needs a Put that succeeded and
      // sent every byte; otherwise lastByte does not belong to this answer.
      if (!err && sent == size) window.answered(std::chrono::steady_clock::now() - lastByte, size);
      // Called after a failed Put too: the worker moves on to its next photo while this one
      // retries.
      if (t.answered) t.answered();
    }
    if (err) return err;
    trace(t, "complete", i, true);
    // A failed completion repeats the whole step, with a new link and a new Put, since the link
    // asked for ahead is spent.
    err = client.UploadComplete(ctx, key);
    trace(t, "complete", i, false);
    return err;
  });
}

// How long one registration may take once it has started.
constexpr auto kRegisterLimit = std::chrono::seconds(15);

// Takes a readied photo to its end: done, failed, or left busy when ctx ends, for runJob to set
// back to wait. The checks run in the order readyItem made them, so the first cause is the one
// reported.
void Engine::Impl::doItem(const Context& ctx, Job& job, Turn& t, const CancelFn& cancelJob) {
  Item& item = *t.item;
  std::shared_ptr<API> client;
  std::shared_ptr<Me> account;
  std::string setID;
  {
    MutexLock lk(mu);
    client = api;
    account = me;
    auto found = job.SetIDs.find(lower(item.Section));
    if (found != job.SetIDs.end()) setID = found->second;
  }
  if (!client || !account) return;  // signed out meanwhile: the pass's ending takes it back

  const FileCheck& fc = t.file;
  if (is(fc.err, errNotRegularFile))
    return failItem(item, "not a regular file (a folder, pipe or device)", true);
  if (fc.err) return failItem(item, "file not found (moved or deleted?)", true);
  if (!sniff(fc.head, item.Mime))
    return failItem(item, "not a real " + upper(item.Ext) + " photo", true);
  int64_t size;
  {
    MutexLock lk(mu);
    // The file may have changed since the scan. The new size is the length sent, and checkUnsure
    // later compares it with the gallery's.
    if (fc.size) item.Size = *fc.size;
    size = item.Size;
  }

  if (!t.prep) return;  // the token ended before the renditions: stays busy
  if (t.prep->err) return failItem(item, t.prep->err.text(), true);  // the file itself
  Prepared& p = t.prep->value;
  if (!p.TakenAt && fc.modified) p.TakenAt = localClock(*fc.modified);

  auto count = [this](int64_t n) { sentNow(n); };
  auto countOrig = [this, &item](int64_t n) {
    item.sent.fetch_add(n);
    sentNow(n);
  };
  // The readers view the rendition's bytes without copying them, so the Turn must outlive the
  // uploads. The joins below see to that.
  auto bytes = [](const std::vector<uint8_t>& b) -> Opener {
    std::string_view view(reinterpret_cast<const char*>(b.data()), b.size());
    return [view]() -> Result<std::unique_ptr<Reader>> {
      return std::unique_ptr<Reader>(std::make_unique<BytesReader>(view));
    };
  };
  // Every opening sets the photo's progress back to zero, so a retry does not count its bytes
  // twice.
  Opener openOrig = [&item]() {
    item.sent.store(0);
    return openFile(item.Path);
  };
  std::array<Error, 3> results;
  {
    auto upload = [&](int i, int64_t n, const Opener& open,
                      const std::function<void(int64_t)>& progress) {
      results[i] = uploadBody(ctx, *client, t, i, open, n, progress);
    };
    std::jthread thumb(upload, 0, int64_t(p.Thumb.size()), bytes(p.Thumb), count);
    std::jthread web(upload, 1, int64_t(p.Web.size()), bytes(p.Web), count);
    upload(2, size, openOrig, countOrig);
  }
  Error err;
  // The first error in body order is reported: if 1 and 2 both fail, the photo gets the error of
  // 1.
  for (const Error& e : results)
    if (e) {
      err = e;
      break;
    }
  if (!err) {
    PhotoRow row;
    row.ID = t.id;
    row.GalleryID = job.GalleryID;
    row.SetID = setID;
    row.Filename = item.Name;
    row.Mime = item.Mime;
    row.Width = p.Width;
    row.Height = p.Height;
    if (p.TakenAt) row.TakenAt = formatDateTime(*p.TakenAt);
    row.KeyOrig = t.keys[2];
    row.KeyWeb = t.keys[1];
    row.KeyThumb = t.keys[0];
    // A restart after a crash asks the gallery about the photos stored as busy: this one must be
    // stored so before the service can hold it.
    saveBusy(t.busyMark);
    // Once sent, a registration is not cut short by a pause or the program's end: the service
    // may have stored the photo already, and a second pass would store it again. Its waits
    // still end with ctx.
    trace(t, "addPhoto", -1, true);
    err = withRetry(ctx, [&] {
      auto [once, end] = Context::withTimeout(Context::background(), kRegisterLimit);
      Error e = client->AddPhoto(once, row);
      end();
      return e;
    });
    trace(t, "addPhoto", -1, false);
  }
  if (err) return itemFailed(ctx, job, item, err, cancelJob);

  {
    MutexLock lk(mu);
    item.Status = ItemStatus::done;
    item.Err.clear();
    // Read without the lock by the application's view.
    std::atomic_ref<int64_t>(account->Used)
        .fetch_add(int64_t(p.Thumb.size() + p.Web.size()) + item.Size);
    dirty = true;
  }
  trace(t, "done", -1, true);
  poke();
}

// Full storage or a lost sign-in would stop every photo, so this one goes back to wait and the
// whole job pauses. Any other error fails this photo alone, and the job goes on.
void Engine::Impl::itemFailed(const Context& ctx, Job& job, Item& item, const Error& err,
                              const CancelFn& cancelJob) {
  // Without this test, a pause in mid-upload would be stored as a failed photo.
  if (ctx.done()) return;  // stays busy; the pass's ending returns it to wait
  if (is(err, errStorageFull) || is(err, errNotConnected)) {
    {
      MutexLock lk(mu);
      item.Status = ItemStatus::wait;
    }
    failJob(job, err);
    cancelJob();
    return;
  }
  failItem(item, err.text());
}

}  // namespace bv
