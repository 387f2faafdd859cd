/*
 * Makes identifiers and hashes as lower-case hex text and compares texts in a way that does not
 * reveal where they differ. Both random makers return empty text when secureRandom reports an
 * error, which callers must test for.
 */
#include "devservice/ids.h"

#include <array>
#include <cstdint>
#include <vector>

#include "platform/random.h"
#include "platform/sha256.h"

namespace bv::dev {
namespace {

std::string hex(const uint8_t* p, size_t n) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  out.reserve(n * 2);
  for (size_t i = 0; i < n; ++i) {
    out += digits[p[i] >> 4];
    out += digits[p[i] & 15];
  }
  return out;
}

}  // namespace

std::string randomHex(size_t n) {
  std::vector<uint8_t> buf(n);
  if (secureRandom(buf.data(), n)) return {};
  return hex(buf.data(), n);
}

std::string newUUID() {
  std::array<uint8_t, 16> b{};
  if (secureRandom(b.data(), b.size())) return {};
  // Sets the version digit to 4 and the variant bits to binary 10: 0xAB becomes 0x4B here, and
  // 0xFF in b[8] becomes 0xBF.
  b[6] = static_cast<uint8_t>((b[6] & 0x0f) | 0x40);
  b[8] = static_cast<uint8_t>((b[8] & 0x3f) | 0x80);
  std::string h = hex(b.data(), b.size());
  return h.substr(0, 8) + "-" + h.substr(8, 4) + "-" + h.substr(12, 4) + "-" + h.substr(16, 4) +
         "-" + h.substr(20);
}

std::string sha256Hex(std::string_view data) {
  auto d = sha256(data);
  return hex(d.data(), d.size());
}

bool sameText(std::string_view a, std::string_view b) {
  // Only a length difference ends the comparison early.
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  for (size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

}  // namespace bv::dev
