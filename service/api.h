// The client of the service's device API.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/json.h"
#include "service/reader.h"
#include "service/records.h"
#include "service/transport.h"

namespace bv {

// What a claim hands out.
struct Claimed {
  std::string Token;
  std::string StudioName;
};

// Immutable after construction and safe to share between threads. Every operation blocks its
// caller; when the caller's context ends during a call, the call returns the context's error.
class API {
 public:
  // base: scheme and host of the device API, no trailing slash.
  API(std::string token, std::string base);

  const std::string Token;  // empty for the sign-in claim
  const std::string Base;
  // The health probe gives up after this long; tests shorten it before sharing the client.
  std::chrono::milliseconds probeLimit{8000};
  // A storage PUT, or a JSON call within its own 45 s, that moves fewer than 1 KiB in this
  // long fails as a lost network; tests shorten them before sharing the client.
  std::chrono::milliseconds putStallLimit{60000};
  std::chrono::milliseconds callStallLimit{15000};

  // Decodes an answer; false when it has the wrong shape.
  using Decode = std::function<bool(const Json&)>;
  // One JSON request: payload (or "{}" when null) to Base + path, the answer into decode.
  Error post(const Context& ctx, const std::string& path, const Json* payload = nullptr,
             const Decode& decode = {}) const;

  Result<bv::Me> Me(const Context& ctx) const;
  Result<std::vector<Gallery>> Galleries(const Context& ctx) const;
  Result<Gallery> CreateGallery(const Context& ctx, const std::string& title,
                                const std::string& date) const;
  // The section's identifier; empty when the service gives none.
  Result<std::string> EnsureSection(const Context& ctx, const std::string& galleryID,
                                    const std::string& name) const;
  Result<std::vector<ExistingPhoto>> Existing(const Context& ctx,
                                              const std::string& galleryID) const;
  Error AddPhoto(const Context& ctx, const PhotoRow& row) const;
  Result<Claimed> Claim(const Context& ctx, const std::string& code,
                        const std::string& verifier) const;
  // Signs this device out on the service: its token no longer works.
  Error SignOut(const Context& ctx) const;
  // Whether the service's health check answers 200 within probeLimit.
  bool Online(const Context& ctx) const;

  // Stores one body of exactly size bytes under key: asks for a link, PUTs the stream that
  // open gives, and reports it complete. progress hears the size of every chunk read for
  // sending; it may be called on another thread.
  Error Upload(const Context& ctx, const std::string& key, const std::string& mime, int64_t size,
               const Opener& open, const std::function<void(int64_t)>& progress) const;
  // Its three steps, for a caller that asks for links ahead of the bodies. A link serves one
  // Put; every new attempt asks for a new one.
  Result<std::string> UploadLink(const Context& ctx, const std::string& key,
                                 const std::string& mime, int64_t size) const;
  Error Put(const Context& ctx, const std::string& link, const std::string& mime, int64_t size,
            const Opener& open, const std::function<void(int64_t)>& progress) const;
  Error UploadComplete(const Context& ctx, const std::string& key) const;

 private:
  // The error a failed exchange stands for.
  static Error sendFailure(const Context& ctx, const Error& err);

  HTTPClient hc;  // JSON calls and the health probe
  HTTPClient up;  // storage PUTs
};

// A client for token on the build's API address.
std::shared_ptr<API> NewAPI(const std::string& token);
std::shared_ptr<API> NewAPI(const std::string& token, const std::string& base);

// Whether err is a failure of the exchange itself, or reads like one.
bool isNetErr(const Error& err);

// The time limits and pools of the two clients.
HTTPOptions jsonClientOptions();
HTTPOptions storageClientOptions();

}  // namespace bv
