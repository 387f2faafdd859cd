// Starts the real brimvale-devservice on a free loopback port for a test, and drives its
// /_dev/ surface.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/support/temp_dir.h"

namespace bvtest {

struct DevServiceOptions {
  std::string studio = "Demo Studio";
  std::string studioSlug;  // empty: links use /gallery?g=
  int64_t quota = 0;       // 0: the service's default
  bool autoApprove = false;
  std::vector<std::string> extraArgs;
  std::string dataDir;  // empty: a fresh folder removed with the harness
};

// One HTTP exchange made by the harness (cpp-httplib's client, not the code under test).
struct HttpAnswer {
  int status = 0;  // 0 when the exchange failed
  std::string body;
  std::multimap<std::string, std::string> headers;  // values as cpp-httplib gives them: URL-decoded
  std::string error;                                // transport failure, when status is 0

  std::string header(const std::string& name) const;  // first value, case-insensitive
  nlohmann::json json() const;                        // the body parsed; null when it is not JSON
};

// The service is killed when the thread that made the DevService ends, so make it on a thread
// that outlives its use (the test's own thread). Making one ignores SIGPIPE in the test process.
class DevService {
 public:
  explicit DevService(DevServiceOptions opts = {});
  ~DevService();  // SIGTERM, then waits (SIGKILL after 5 s)
  DevService(const DevService&) = delete;
  DevService& operator=(const DevService&) = delete;

  bool ok() const { return pid_ > 0 && port_ > 0; }  // started and listening
  // Ends the service at once, as a crash does: calls in flight get no answer.
  void crash();
  const std::string& startError() const { return startError_; }
  const std::string& baseURL() const { return baseURL_; }  // "http://127.0.0.1:PORT"
  int port() const { return port_; }
  const std::string& dataDir() const { return dataDir_; }

  // Faults. path: exact request path, or a prefix ending in "*". method: empty for any.
  bool failNext(const std::string& path, int count, int status, const std::string& body = "",
                const std::string& method = "");
  bool delayNext(const std::string& path, int count, std::chrono::milliseconds delay,
                 const std::string& method = "");
  bool dropNext(const std::string& path, int count, bool before = false,
                const std::string& method = "");
  // The next count matching calls are not handled: the connection is reset instead of answering.
  bool resetNext(const std::string& path, int count, const std::string& method = "");
  // The next matching calls with a body of at least minLength stop half way (a PUT stops
  // reading its body, others send half their answer) and hold the connection silent.
  bool stallNext(const std::string& path, int count, int64_t minLength = 0,
                 std::chrono::milliseconds hold = std::chrono::minutes(10),
                 const std::string& method = "");
  bool setBandwidth(int64_t bytesPerSec);  // 0 removes the cap
  bool setHealth(bool up);
  int revokeToken(const std::string& token);  // number revoked, -1 on failure
  int revokeStudio(const std::string& studioID);
  int revokeAll();
  bool setQuota(int64_t limitBytes, const std::string& studioID = "");
  bool setAutoApprove(const std::string& mode);  // "allow", "deny" or "off"
  bool reset();

  // A device token for a studio (the demo studio when empty); empty on failure.
  std::string mintToken(const std::string& studioID = "", const std::string& device = "test");
  // A new studio's id; empty on failure.
  std::string addStudio(const std::string& name, const std::string& slug = "",
                        int64_t limitBytes = 0);

  // Everything stored (GET /_dev/state); null on failure.
  nlohmann::json state();
  // Count of calls to "METHOD /path" so far (storage links as "PUT /storage/*").
  int64_t calls(const std::string& methodAndPath);
  std::string demoStudioID();

  // Seeding through the device API (for tests that need existing galleries and photos).
  // A new gallery's id; empty on failure.
  std::string createGallery(const std::string& token, const std::string& title,
                            const std::string& date = "");
  // upload-url, PUT and upload-complete for one body; false at the first refusal.
  bool storeBody(const std::string& token, const std::string& key, const std::string& mime,
                 const std::string& body);
  // Registers a photo with small stored bodies under fresh keys (the original of origSize bytes);
  // setID may be empty. Returns the photo's id, empty on failure.
  std::string seedPhoto(const std::string& token, const std::string& galleryID,
                        const std::string& setID, const std::string& filename,
                        size_t origSize = 1000);

  // Plain requests to the service. path is relative to baseURL() or a full URL on it.
  HttpAnswer get(const std::string& path, const std::map<std::string, std::string>& headers = {});
  HttpAnswer post(const std::string& path, const std::string& body,
                  const std::map<std::string, std::string>& headers = {});
  // POST of a JSON value to a device API path, with "Authorization: Device <token>" when given.
  HttpAnswer api(const std::string& path, const nlohmann::json& body,
                 const std::string& token = "");
  HttpAnswer put(const std::string& url, const std::string& body, const std::string& contentType);

 private:
  HttpAnswer devCall(const std::string& path, const nlohmann::json& body);
  bool devOK(const std::string& path, const nlohmann::json& body);
  void stop();

  DevServiceOptions opts_;
  std::unique_ptr<TempDir> ownDir_;
  std::string dataDir_;
  std::string baseURL_;
  std::string startError_;
  int pid_ = -1;
  int port_ = 0;
  int outFd_ = -1;
};

// The path of the brimvale-devservice binary of this build.
std::string devServicePath();

// Sends raw bytes to 127.0.0.1:port and returns everything answered until the service closes
// the connection. closeSending also closes our side for sending after the bytes.
std::string rawExchange(int port, const std::string& bytes, bool closeSending);

}  // namespace bvtest
