// Everything the stand-in service keeps, in SQLite. Every method takes the store's lock for the
// duration of its statements only.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "devservice/sqlite_db.h"

namespace bv::dev {

struct Studio {
  std::string id, name, slug;
  int64_t limit = 0;
  int64_t used = 0;  // sizes of the completed uploads
  bool demo = false;
};

struct Device {
  std::string studioID, device;
  bool revoked = false;
  int64_t createdAt = 0;
};

struct Gallery {
  std::string id, studioID, title, eventDate, status, slug;
  int64_t photoCount = 0;
  std::string coverKey;  // thumbnail key of the first photo, or empty
};

struct Section {
  std::string id, galleryID, name;
};

struct Photo {
  std::string id, galleryID, setID, filename, mime;
  int64_t width = 0, height = 0;
  std::optional<std::string> takenAt;
  std::string keyOrig, keyWeb, keyThumb;
  std::optional<int64_t> origSize;  // filled when read back
};

struct Upload {
  std::string key, studioID, mime;
  int64_t size = 0;
  bool stored = false, completed = false;
};

struct Link {
  std::string id, key, studioID, mime;
  int64_t size = 0;
  int64_t expiresAt = 0;
  bool used = false;
};

// A pending approval on the connect page.
struct ConnectRequest {
  std::string id;
  int port = 0;
  std::string state, challenge, device;
  int64_t expiresAt = 0;
};

// What a one-time sign-in code stands for.
struct CodeGrant {
  std::string studioID, challenge, device;
  int64_t expiresAt = 0;
};

enum class AddPhotoResult { added, same, idTaken, keyTaken, failed };
enum class CompleteResult { completed, unknown, notStored };

int64_t nowSeconds();

class Store {
 public:
  static std::unique_ptr<Store> open(const std::string& path, std::string& err);
  explicit Store(std::unique_ptr<Database> db) : db_(std::move(db)) {}

  // Studios.
  Studio ensureDemoStudio(const std::string& name, const std::string& slug, int64_t limit);
  Studio addStudio(const std::string& name, const std::string& slug, int64_t limit);
  std::optional<Studio> studio(const std::string& id);
  std::optional<Studio> demoStudio();
  std::vector<Studio> studios();
  bool setLimit(const std::string& studioID, int64_t limit);

  // Devices, by the SHA-256 text of their token.
  bool addDevice(const std::string& tokenHash, const std::string& studioID,
                 const std::string& device);
  std::optional<std::string> studioOfToken(const std::string& tokenHash);
  int64_t revokeToken(const std::string& tokenHash);
  int64_t revokeStudio(const std::string& studioID);
  int64_t revokeAll();
  std::vector<Device> devices(const std::string& studioID = "");

  // Sign-in.
  bool addConnectRequest(const ConnectRequest& r);
  std::optional<ConnectRequest> takeConnectRequest(const std::string& id);
  bool addCode(const std::string& codeHash, const CodeGrant& g);
  std::optional<CodeGrant> takeCode(const std::string& codeHash);

  // Galleries and sections.
  std::optional<Gallery> createGallery(const std::string& studioID, const std::string& title,
                                       const std::string& eventDate, const std::string& baseSlug);
  std::vector<Gallery> galleries(const std::string& studioID = "");
  std::optional<Gallery> gallery(const std::string& id);
  std::optional<Gallery> galleryBySlug(const std::string& slug);
  // The section of that lower-cased name, created with the name as spelled when missing.
  std::optional<std::string> ensureSection(const std::string& galleryID, const std::string& name,
                                           const std::string& nameKey);
  std::vector<Section> sections(const std::string& galleryID = "");
  std::optional<Section> section(const std::string& id);

  // Uploads and their one-time links.
  bool addLink(const Link& l);
  std::optional<Link> link(const std::string& id);
  // Marks the link used; false when it already was.
  bool useLink(const std::string& id);
  // The key's body landed, with this size.
  bool markStored(const std::string& key, int64_t size);
  CompleteResult completeUpload(const std::string& key, const std::string& studioID);
  std::optional<Upload> upload(const std::string& key);
  std::vector<Upload> uploads();

  // Photos.
  AddPhotoResult addPhoto(const Photo& p);
  std::vector<Photo> photos(const std::string& galleryID = "");

 private:
  std::optional<Studio> studioWhere(const char* sql, const std::string& arg);
  std::optional<Gallery> galleryWhere(const char* sql, const std::string& arg);
  std::vector<Gallery> readGalleries(Statement& st);

  std::mutex mu_;
  std::unique_ptr<Database> db_;
};

}  // namespace bv::dev
