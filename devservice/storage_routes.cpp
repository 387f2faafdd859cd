// One-time storage links (PUT /storage/<link>) and the stored bodies (GET /media/<key>).
#include <fstream>
#include <memory>
#include <system_error>

#include "devservice/checks.h"
#include "devservice/http_util.h"
#include "devservice/service.h"

namespace bv::dev {
namespace {

namespace fs = std::filesystem;

constexpr size_t kMediaChunk = 64 * 1024;

// A refusal in the form an object store gives; the connection closes after it.
void refuse(httplib::Response& res, int status, const char* code, const char* message) {
  res.status = status;
  res.set_content(std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Error><Code>") + code +
                      "</Code><Message>" + message + "</Message></Error>",
                  "application/xml");
  closeAfter(res);
}

// Why a PUT may not use its link.
struct Refusal {
  int status;
  const char* code;
  const char* message;
};

// The link is checked first, so the other refusals are given only to holders of a usable one. A
// link still works during the very second of expiresAt. Nothing is changed here; putObject uses
// the link up later.
std::optional<Refusal> checkPut(const httplib::Request& req, const std::optional<Link>& link) {
  if (!link || link->used || link->expiresAt < nowSeconds())
    return Refusal{403, "AccessDenied", "The link is not valid or was already used."};
  if (req.has_header("Authorization"))
    return Refusal{400, "InvalidRequest", "The link is the only authorisation this request takes."};
  auto length = contentLength(req);
  if (!length || req.has_header("Transfer-Encoding"))
    return Refusal{411, "MissingContentLength", "The request must declare its Content-Length."};
  if (*length != static_cast<uint64_t>(link->size))
    return Refusal{400, "IncompleteBody", "The body does not have the declared size."};
  if (req.get_header_value("Content-Type") != link->mime)
    return Refusal{403, "SignatureDoesNotMatch",
                   "The Content-Type is not the one the link was made for."};
  return std::nullopt;
}

// Streams the body into file; true when exactly size bytes arrived and were written. With
// stallMs, stops reading half way and holds the connection that long instead.
bool receiveBody(Service& svc, const httplib::ContentReader& reader, const fs::path& file,
                 int64_t size, int64_t stallMs) {
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  if (!out) return false;
  uint64_t got = 0;
  bool ok = reader([&](const char* data, size_t n) {
    // Tested before writing, so the file never grows past the declared size.
    if (got + n > static_cast<uint64_t>(size)) return false;
    out.write(data, static_cast<std::streamsize>(n));
    if (!out) return false;
    got += n;
    svc.controls().countPutBytes(n);
    svc.controls().throttle(n);
    // For a size of 1000 the stall starts with the chunk that brings the count to 500 or more.
    // Returning false then ends the read, so the caller treats the body as incomplete.
    if (stallMs > 0 && got >= static_cast<uint64_t>(size) / 2) {
      svc.controls().sleepFor(std::chrono::milliseconds(stallMs));
      return false;
    }
    return true;
  });
  // Closing writes out what is still buffered, so a full disk may show only now; out has to be
  // tested after it.
  out.close();
  return ok && out && got == static_cast<uint64_t>(size);
}

// Checks the request, uses up the link, receives the body into a part file and moves that into
// place. Early refusals drain the body before they answer.
void putObject(Service& svc, const httplib::Request& req, httplib::Response& res,
               const httplib::ContentReader& reader) {
  svc.controls().countCall("PUT /storage/*");
  std::string id = req.matches[1];
  auto link = svc.store().link(id);
  if (auto why = checkPut(req, link)) {
    drainBody(reader);
    return refuse(res, why->status, why->code, why->message);
  }
  fs::path target = objectPath(svc.objectsDir(), link->key);
  if (target.empty()) {
    drainBody(reader);
    return refuse(res, 500, "InternalError", "The key cannot be stored.");
  }
  // The result counts even after checkPut, since another PUT may have used the link in between.
  // From here on the link is spent, so an upload that fails later needs a new one.
  if (!svc.store().useLink(id)) {
    drainBody(reader);
    return refuse(res, 403, "AccessDenied", "The link is not valid or was already used.");
  }

  // The route admits only hex digits in the id, so it cannot hold a path separator.
  fs::path part = svc.incomingDir() / (id + ".part");
  // Taken only once the link is accepted, so a refused PUT does not use up a planned fault.
  Plan plan = svc.controls().take(req.method, req.path, link->size);
  if (!receiveBody(svc, reader, part, link->size, plan.stallMs)) {
    std::error_code ec;
    fs::remove(part, ec);
    return refuse(res, 400, "IncompleteBody", "The body did not arrive whole.");
  }
  applyFaults(svc, req, res, plan, [&] {
    std::error_code ec;
    fs::create_directories(target.parent_path(), ec);
    // The rename puts the whole body in place in one step, and both folders lie under the data
    // folder. It also overwrites ec, so a folder that could not be created shows up as a failed
    // rename.
    fs::rename(part, target, ec);
    if (ec) return refuse(res, 500, "InternalError", "The body could not be stored.");
    // Marked after the rename, so getMedia, which asks for a completed upload, does not serve a
    // body that is not yet in place.
    svc.store().markStored(link->key, link->size);
    res.status = 200;
    res.set_header("ETag", "\"" + id + "\"");
  });
  std::error_code ec;
  fs::remove(part, ec);  // left over when a fault answered in place of storing
}

// An unusable key, an unknown or unfinished upload and an unreadable file all get the same 404.
void getMedia(Service& svc, const httplib::Request& req, httplib::Response& res) {
  withFaults(svc, req, res, "/media/*", [&] {
    std::string key = req.matches[1];
    fs::path file = objectPath(svc.objectsDir(), key);
    auto up = file.empty() ? std::nullopt : svc.store().upload(key);
    // Shared because the content provider below runs after this method has returned and must keep
    // the file open until then.
    auto in = std::make_shared<std::ifstream>(file, std::ios::binary);
    std::error_code ec;
    auto size = fs::file_size(file, ec);
    if (!up || !up->completed || !*in || ec) {
      res.status = 404;
      res.set_content("not found", "text/plain");
      return;
    }
    res.set_header("Cache-Control", "no-store");
    res.set_header("X-Content-Type-Options", "nosniff");
    res.set_content_provider(size, up->mime,
                             [in](size_t offset, size_t n, httplib::DataSink& sink) {
                               // Sends at most 64 KiB per call, and the library calls again with
                               // the next offset: 150000 bytes go out as 65536, 65536 and 18928. A
                               // read that yields nothing returns false and ends the transfer.
                               std::string buf(std::min(n, kMediaChunk), '\0');
                               in->seekg(static_cast<std::streamoff>(offset));
                               in->read(buf.data(), static_cast<std::streamsize>(buf.size()));
                               auto got = static_cast<size_t>(in->gcount());
                               return got > 0 && sink.write(buf.data(), got);
                             });
  });
}

}  // namespace

void addStorageRoutes(httplib::Server& server, Service& svc) {
  server.Put(R"(/storage/([0-9a-f]{1,64}))",
             [&svc](const httplib::Request& req, httplib::Response& res,
                    const httplib::ContentReader& reader) { putObject(svc, req, res, reader); });
  // Unlike the link pattern above, this one lets a key contain slashes.
  server.Get(R"(/media/(.+))", [&svc](const httplib::Request& req, httplib::Response& res) {
    getMedia(svc, req, res);
  });
}

}  // namespace bv::dev
