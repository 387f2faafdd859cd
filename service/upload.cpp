/*
 * Moves one file to storage in three steps: ask the service for a link, PUT the bytes to that
 * link, then tell the service the key is complete. A step runs once the one before it succeeded,
 * so Upload posts no completion for a key whose PUT failed. The steps pass on just the key and the
 * link.
 */
#include "service/api.h"

namespace bv {
namespace {

constexpr size_t kMaxStorageAnswer = 64 << 10;

}  // namespace

Error API::Upload(const Context& ctx, const std::string& key, const std::string& mime, int64_t size,
                  const Opener& open, const std::function<void(int64_t)>& progress) const {
  Result<std::string> link = UploadLink(ctx, key, mime, size);
  if (link.err) return link.err;
  if (Error err = Put(ctx, link.value, mime, size, open, progress)) return err;
  return UploadComplete(ctx, key);
}

Result<std::string> API::UploadLink(const Context& ctx, const std::string& key,
                                    const std::string& mime, int64_t size) const {
  Json linkReq{{"key", key}, {"mime", mime}, {"size", size}};
  std::string putURL;
  Error err = post(ctx, "/api/device/upload-url", &linkReq, [&](const Json& j) {
    return (j.is_object() || j.is_null()) && readField(j, "put_url", putURL);
  });
  if (err) return err;
  // Catches an accepted answer that left putURL empty, so Upload stops before Put opens the file.
  if (putURL.empty()) return Error::api(502, "No upload link");
  return putURL;
}

Error API::Put(const Context& ctx, const std::string& link, const std::string& mime, int64_t size,
               const Opener& open, const std::function<void(int64_t)>& progress) const {
  Result<std::unique_ptr<Reader>> opened = open();
  if (opened.err) return opened.err;
  std::unique_ptr<Reader> stream = std::move(opened.value);  // closed on every way out
  // Holds a reference to *stream, so the stream has to outlive the exchange that reads body.
  countingReader body(*stream, progress);

  HTTPRequest put;
  put.method = "PUT";
  put.url = link;
  put.headers = {{"Content-Type", mime}};
  put.body = &body;
  put.bodySize = size;
  put.maxAnswer = kMaxStorageAnswer;
  put.stallLimit = putStallLimit;
  Result<HTTPResponse> res = up.Do(ctx, put);
  stream.reset();
  // err covers a failed exchange; an HTTP refusal still arrives as a status. 204 passes below,
  // while 304 or 403 becomes a 503 with the number in its text.
  if (res.err) return sendFailure(ctx, res.err);
  int64_t status = res.value.Status;
  if (status < 200 || status > 299)
    return Error::api(503, "Storage refused the file (" + std::to_string(status) + ")");
  return {};
}

Error API::UploadComplete(const Context& ctx, const std::string& key) const {
  Json doneReq{{"key", key}};
  return post(ctx, "/api/device/upload-complete", &doneReq);
}

}  // namespace bv
