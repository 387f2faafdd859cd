// One photo from its file into the gallery: check, renditions, three uploads, registration.
#include <array>
#include <atomic>
#include <filesystem>
#include <thread>

#include "base/lower.h"
#include "base/path.h"
#include "engine/engine.h"
#include "photos/prepare.h"
#include "platform/files.h"
#include "platform/localtime.h"
#include "service/api.h"

namespace bv {
namespace fs = std::filesystem;

namespace {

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

DateTime localClock(fs::file_time_type t) {
  auto secs = std::chrono::floor<std::chrono::seconds>(std::chrono::file_clock::to_sys(t));
  LocalTime lt = toLocal(secs.time_since_epoch().count());
  return DateTime{lt.year, lt.month, lt.day, lt.hour, lt.minute, lt.second};
}

// What the file on disk says before any work is spent on it.
struct FileCheck {
  Error err;  // it cannot be opened, or it is no regular file
  std::string head;
  std::optional<int64_t> size;
  std::optional<fs::file_time_type> modified;
};

FileCheck checkFile(const std::string& path) {
  FileCheck fc;
  Result<std::unique_ptr<std::streambuf>> file = openRegularFile(path);
  if (file.err) {
    fc.err = file.err;
    return fc;
  }
  char buf[16];
  fc.head.assign(buf, size_t(file.value->sgetn(buf, sizeof buf)));
  std::error_code ec;
  auto size = fs::file_size(utf8Path(path), ec);
  if (!ec) fc.size = static_cast<int64_t>(size);
  auto mtime = fs::last_write_time(utf8Path(path), ec);
  if (!ec) fc.modified = mtime;
  return fc;
}

}  // namespace

void Engine::failItem(Item& item, const std::string& msg) {
  {
    std::lock_guard lk(mu);
    item.Status = ItemStatus::fail;
    item.Err = msg;
    dirty = true;
  }
  poke();
}

// How long one registration may take once it has started.
constexpr auto kRegisterLimit = std::chrono::seconds(15);

void Engine::doItem(const Context& ctx, Job& job, const std::shared_ptr<Item>& item,
                    const CancelFn& cancelJob) {
  std::shared_ptr<API> client;
  std::shared_ptr<Me> account;
  std::string setID;
  {
    std::lock_guard lk(mu);
    client = api;
    account = me;
    auto found = job.SetIDs.find(lower(item->Section));
    if (found != job.SetIDs.end()) setID = found->second;
  }
  if (!client || !account) return;  // signed out meanwhile: the pass's ending takes it back

  FileCheck fc = checkFile(item->Path);
  if (is(fc.err, errNotRegularFile)) return failItem(*item, "not a regular file (a folder, pipe or device)");
  if (fc.err) return failItem(*item, "file not found (moved or deleted?)");
  if (!sniff(fc.head, item->Mime)) return failItem(*item, "not a real " + upper(item->Ext) + " photo");
  int64_t size;
  {
    std::lock_guard lk(mu);
    if (fc.size) item->Size = *fc.size;
    size = item->Size;
  }

  if (!prepSem.acquire(ctx)) return;
  Result<Prepared> prep = Prepare(item->Path, item->Mime);
  prepSem.release();
  if (prep.err) return failItem(*item, prep.err.text());
  Prepared& p = prep.value;
  if (!p.TakenAt && fc.modified) p.TakenAt = localClock(*fc.modified);

  std::string id = newID();
  std::string base = "studios/" + account->StudioID + "/" + job.GalleryID;
  std::string keys[3] = {base + "/thumb/" + id + ".jpg", base + "/web/" + id + ".jpg",
                         base + "/orig/" + id + "." + item->Ext};

  auto count = [this](int64_t n) { addBytes(n); };
  auto countOrig = [this, item](int64_t n) {
    item->sent.fetch_add(n);
    addBytes(n);
  };
  auto bytes = [](const std::vector<uint8_t>& b) -> Opener {
    std::string_view view(reinterpret_cast<const char*>(b.data()), b.size());
    return [view]() -> Result<std::unique_ptr<Reader>> {
      return std::unique_ptr<Reader>(std::make_unique<BytesReader>(view));
    };
  };
  Opener openOrig = [item]() {
    item->sent.store(0);
    return openFile(utf8Path(item->Path));
  };
  std::array<Error, 3> results;
  {
    auto upload = [&](int i, const std::string& mime, int64_t n, const Opener& open,
                      const std::function<void(int64_t)>& progress) {
      results[i] = withRetry(ctx, [&] { return client->Upload(ctx, keys[i], mime, n, open, progress); });
    };
    std::jthread thumb(upload, 0, "image/jpeg", int64_t(p.Thumb.size()), bytes(p.Thumb), count);
    std::jthread web(upload, 1, "image/jpeg", int64_t(p.Web.size()), bytes(p.Web), count);
    std::jthread orig(upload, 2, item->Mime, size, openOrig, countOrig);
  }
  Error err;
  for (const Error& e : results)
    if (e) {
      err = e;
      break;
    }
  if (!err) {
    PhotoRow row;
    row.ID = id;
    row.GalleryID = job.GalleryID;
    row.SetID = setID;
    row.Filename = item->Name;
    row.Mime = item->Mime;
    row.Width = p.Width;
    row.Height = p.Height;
    if (p.TakenAt) row.TakenAt = formatDateTime(*p.TakenAt);
    row.KeyOrig = keys[2];
    row.KeyWeb = keys[1];
    row.KeyThumb = keys[0];
    // Once sent, a registration is not cut short by a pause or the program's end: the service
    // may have stored the photo already, and a second pass would store it again. Its waits
    // still end with ctx.
    err = withRetry(ctx, [&] {
      auto [once, end] = Context::withTimeout(Context::background(), kRegisterLimit);
      Error e = client->AddPhoto(once, row);
      end();
      return e;
    });
  }
  if (err) return itemFailed(ctx, job, *item, err, cancelJob);

  {
    std::lock_guard lk(mu);
    item->Status = ItemStatus::done;
    item->Err.clear();
    // Read without the lock by the application's view.
    std::atomic_ref<int64_t>(account->Used)
        .fetch_add(int64_t(p.Thumb.size() + p.Web.size()) + item->Size);
    dirty = true;
  }
  poke();
}

void Engine::itemFailed(const Context& ctx, Job& job, Item& item, const Error& err,
                        const CancelFn& cancelJob) {
  if (ctx.done()) return;  // stays busy; the pass's ending returns it to wait
  if (is(err, errStorageFull) || is(err, errNotConnected)) {
    {
      std::lock_guard lk(mu);
      item.Status = ItemStatus::wait;
    }
    failJob(job, err);
    cancelJob();
    return;
  }
  failItem(item, err.text());
}

}  // namespace bv
