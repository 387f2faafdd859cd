// The arguments of brimvale-tool upload.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"

namespace bv {

struct UploadArgs {
  std::string tokenFile;  // empty: the token the uploader keeps
  std::string title, date, galleryID, galleryTitle, traceFile;
  std::optional<int64_t> limitMbps;  // none: the setting
  bool json = false;
  std::vector<std::string> paths;
};

// The arguments, or what is wrong with them in a sentence.
Result<UploadArgs> parseUploadArgs(const std::vector<std::string>& args);

// Why text is not a date of the form YYYY-MM-DD; empty when it is one.
std::string dateProblem(const std::string& text);

}  // namespace bv
