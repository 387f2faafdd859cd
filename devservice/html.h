// Server-rendered pages of the stand-in site.
#pragma once

#include <string>
#include <string_view>

#include <httplib.h>

namespace bv::dev {

// Text made safe for HTML content and attribute values.
std::string esc(std::string_view s);

// Writes a whole page; bodyHTML is markup the caller built with esc() around every stored text.
void writePage(httplib::Response& res, int status, const std::string& title,
               const std::string& bodyHTML);

// Bytes as "1.5 MB".
std::string byteText(int64_t n);

}  // namespace bv::dev
