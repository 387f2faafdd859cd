// The application folder and the JSON files in it.
#pragma once

#include <functional>
#include <mutex>
#include <string>

#include "base/error.h"
#include "base/json.h"

namespace bv {

inline constexpr const char* kAppFolderName = "Brimvale Uploader";

// Serialises every write of a file in the application folder.
std::mutex& fileMu();

// The application folder; created (0700) on every call, failures ignored.
std::string appDir();

// Encodes v in the text form and replaces appDir()/name through name + ".tmp" (0600).
Error writeJSON(const std::string& name, const Json& v);
// The same for text already in the text form.
Error writeJSONText(const std::string& name, const std::string& text);

// Reads appDir()/name and hands the parsed value to decode, which stores what it can and
// returns false when some member had the wrong type. Returns true only when the file was read,
// parsed and decoded in full; when it cannot be read or parsed, decode is not called.
bool readJSON(const std::string& name, const std::function<bool(const Json&)>& decode);

// Whole-file read with a size cap; none when missing, unreadable or larger than the cap.
std::optional<std::string> readFileText(const std::string& path, size_t cap);

}  // namespace bv
