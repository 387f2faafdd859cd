/*
 * Decides whether outside text may be used as a storage key, media type, date or identifier, and
 * derives slugs and trimmed text. The functions keep no state and report a refusal through their
 * result, which is false or an empty path. Key checks build on one another: keyOfStudio and
 * objectPath both require validKey to pass, so its character and length rules hold for both.
 */
#include "devservice/checks.h"

#include <cctype>

namespace bv::dev {
namespace {

bool keyChar(char c) {
  // The cast matters because isalnum is undefined for negative values, which a plain char can hold
  // for bytes above 127.
  return std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '_' || c == '-';
}

bool tokenChar(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) ||
         std::string_view("!#$&^_.+-").find(c) != std::string_view::npos;
}

}  // namespace

bool allDigits(std::string_view s, size_t maxLen) {
  if (s.empty() || s.size() > maxLen) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

bool validKey(std::string_view key) {
  if (key.empty() || key.size() > 512) return false;
  size_t start = 0;
  while (true) {
    size_t end = key.find('/', start);
    std::string_view seg =
        key.substr(start, end == std::string_view::npos ? key.npos : end - start);
    // An empty segment covers a leading, trailing or doubled slash: "a//b" gives "a" and then an
    // empty one.
    if (seg.empty() || seg.size() > 128 || seg == "." || seg == "..") return false;
    for (char c : seg)
      if (!keyChar(c)) return false;
    if (end == std::string_view::npos) return true;
    start = end + 1;
  }
}

bool keyOfStudio(std::string_view key, std::string_view studioID) {
  // The closing slash keeps studio "ab" from matching keys of studio "abc".
  std::string prefix = "studios/" + std::string(studioID) + "/";
  return validKey(key) && !studioID.empty() && key.size() > prefix.size() &&
         key.substr(0, prefix.size()) == prefix;
}

std::filesystem::path objectPath(const std::filesystem::path& dir, std::string_view key) {
  if (!validKey(key)) return {};
  std::filesystem::path p = (dir / std::filesystem::path(std::string(key))).lexically_normal();
  // The comparison works on the text of the paths, so neither has to exist. A result that starts
  // with ".." would lie outside dir.
  std::filesystem::path rel = p.lexically_relative(dir.lexically_normal());
  if (rel.empty() || *rel.begin() == "..") return {};
  return p;
}

bool validMime(std::string_view mime) {
  if (mime.size() > 100) return false;
  size_t slash = mime.find('/');
  if (slash == std::string_view::npos || slash == 0 || slash + 1 == mime.size()) return false;
  // A second slash is refused too, as it is not a token character.
  for (size_t i = 0; i < mime.size(); ++i)
    if (i != slash && !tokenChar(mime[i])) return false;
  return true;
}

bool photoMime(std::string_view mime) {
  return mime == "image/jpeg" || mime == "image/png" || mime == "image/webp";
}

bool validDate(std::string_view date) {
  if (date.empty()) return true;
  if (date.size() != 10 || date[4] != '-' || date[7] != '-') return false;
  std::string_view y = date.substr(0, 4), m = date.substr(5, 2), d = date.substr(8, 2);
  if (!allDigits(y, 4) || !allDigits(m, 2) || !allDigits(d, 2)) return false;
  int year = std::stoi(std::string(y)), month = std::stoi(std::string(m)),
      day = std::stoi(std::string(d));
  static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month < 1 || month > 12 || day < 1) return false;
  bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  // For 2023-02-29 the last day is 28 and the date is refused; 2000 is a leap year through the 400
  // rule, 1900 is not.
  int last = days[month - 1] + (month == 2 && leap ? 1 : 0);
  return day <= last;
}

bool validID(std::string_view id) {
  if (id.empty() || id.size() > 64) return false;
  for (char c : id)
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_' && c != '-') return false;
  return true;
}

std::string slugify(std::string_view title) {
  std::string out;
  bool dash = false;
  for (char c : title) {
    auto u = static_cast<unsigned char>(c);
    if (u < 0x80 && std::isalnum(u)) {
      // A dash is written only when another letter or digit follows, so runs collapse and none
      // ends the slug: "Ana & Ben!" becomes "ana-ben".
      if (dash && !out.empty()) out += '-';
      dash = false;
      out += static_cast<char>(std::tolower(u));
      if (out.size() >= 48) break;
    } else {
      dash = true;
    }
  }
  return out.empty() ? "gallery" : out;
}

std::string trimmed(std::string_view s) {
  const char* space = " \t\r\n";
  size_t a = s.find_first_not_of(space);
  if (a == std::string_view::npos) return {};
  size_t b = s.find_last_not_of(space);
  return std::string(s.substr(a, b - a + 1));
}

}  // namespace bv::dev
