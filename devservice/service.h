// The stand-in gallery service: one HTTP or HTTPS server with the device API, storage links, the
// site pages and the /_dev/ surface, over one store.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include <httplib.h>

#include "devservice/controls.h"
#include "devservice/store.h"

namespace bv::dev {

struct Config {
  std::string host = "127.0.0.1";
  int port = 0;
  std::string dataDir;
  std::string studio = "Demo Studio";
  std::string studioSlug;
  int64_t quota = int64_t{10} << 30;
  bool autoApprove = false;
  std::string tlsCert, tlsKey;  // PEM files; set, it serves HTTPS
};

class Service {
 public:
  Service(Config cfg, std::unique_ptr<Store> store);

  // Binds the listening socket; afterwards port() and baseURL() are known.
  bool bind(std::string& err);
  // Serves until stop().
  void run();
  void stop();

  int port() const { return port_; }
  const std::string& baseURL() const { return baseURL_; }

  const Config& config() const { return cfg_; }
  Store& store() { return *store_; }
  Controls& controls() { return controls_; }
  const std::filesystem::path& objectsDir() const { return objectsDir_; }
  const std::filesystem::path& incomingDir() const { return incomingDir_; }
  const std::string& demoStudioID() const { return demoStudioID_; }

 private:
  Config cfg_;
  std::unique_ptr<Store> store_;
  Controls controls_;
  std::unique_ptr<httplib::Server> server_;
  std::filesystem::path objectsDir_, incomingDir_;
  std::string demoStudioID_;
  std::string baseURL_;
  int port_ = 0;
};

void addAPIRoutes(httplib::Server& server, Service& svc);
void addStorageRoutes(httplib::Server& server, Service& svc);
void addSiteRoutes(httplib::Server& server, Service& svc);
void addDevRoutes(httplib::Server& server, Service& svc);

}  // namespace bv::dev
