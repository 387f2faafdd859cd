// The application folder and the files in it.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/json.h"
#include "base/settings.h"

namespace bv {

inline constexpr const char* kAppFolderName = "Brimvale Uploader";

// How a read of a file in the folder went.
enum class ReadResult {
  ok,       // read, parsed and decoded in full
  missing,  // no such file
  damaged,  // unreadable, too large or not JSON; decode was not called
  partial,  // some member had the wrong type; decode stored the rest
};

// A folder of the program's files. Copies share one mutex that serialises every write, so
// writes of the same file through any copy never interleave.
class AppFolder {
 public:
  // The folder at dir; created (0700) when a file is written.
  explicit AppFolder(std::string dir);
  // "Brimvale Uploader" in the user's configuration folder (XDG_CONFIG_HOME, else ~/.config),
  // else in a folder of the user's own in the temporary folder; created (0700), failures
  // ignored. When that folder is not private (another user made it), the folder is refused:
  // nothing in it is read or written.
  static AppFolder fromEnvironment();

  const std::string& path() const { return dir_; }
  std::string file(const std::string& name) const;

  // Replaces name durably: writes name + ".tmp" (0600), syncs it, renames it over name and
  // syncs the folder. On failure the temporary file is removed and name is left as it was.
  Error writeFile(const std::string& name, std::string_view bytes) const;
  // writeFile of v in the JSON text form.
  Error writeJSON(const std::string& name, const Json& v) const;
  // writeFile of text already in the JSON text form.
  Error writeJSONText(const std::string& name, const std::string& text) const;
  // Appends bytes to name (0600 when new) and syncs it.
  Error appendFile(const std::string& name, std::string_view bytes) const;
  // Removes name; no error when it is missing.
  Error removeFile(const std::string& name) const;
  // Renames name to name + ".bad", replacing an older one, so a person can still recover it.
  Error keepAside(const std::string& name) const;

  // The content of name; none when it is missing, unreadable or larger than cap.
  std::optional<std::string> readFile(const std::string& name, size_t cap) const;
  // Reads name and hands the parsed value to decode, which stores what it can and returns
  // false when some member had the wrong type.
  ReadResult readJSON(const std::string& name,
                      const std::function<bool(const Json&)>& decode) const;
  // Reads name and hands its text to parse, which decodes it and says how that went; missing
  // and damaged (unreadable, too large) as for readJSON.
  ReadResult readText(const std::string& name,
                      const std::function<ReadResult(std::string_view)>& parse) const;

 private:
  std::string dir_;
  Error refused_;  // why the folder is not used
  std::shared_ptr<std::mutex> mu_;
};

// The defaults, overwritten by whatever the folder's settings.json holds. Never fails.
Settings loadSettings(const AppFolder& folder);

// Whole-file read with a size cap; none when missing, unreadable or larger than the cap.
std::optional<std::string> readFileText(const std::string& path, size_t cap);

}  // namespace bv
