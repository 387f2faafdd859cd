/*
 * Lower-cases UTF-8 text one sequence at a time: decode checks it and yields a code point,
 * lowerRune maps that, and encode writes the result. A byte that starts no valid sequence is
 * copied unchanged. The ASCII comparison at the end shares none of this and looks at single bytes
 * only.
 */
#include "base/lower.h"

#include <algorithm>
#include <cstdint>
#include <iterator>

namespace bv {
namespace {

struct Mapping {
  char32_t from, to;
};

constexpr Mapping kLower[] = {
#include "base/lower_table.inc"
};

char32_t lowerRune(char32_t c) {
  if (c < 0x80) return (c >= 'A' && c <= 'Z') ? c + 32 : c;
  // The binary search needs the table sorted by from in ascending order; a code point without an
  // entry maps to itself.
  auto it = std::lower_bound(std::begin(kLower), std::end(kLower), c,
                             [](const Mapping& m, char32_t v) { return m.from < v; });
  return (it != std::end(kLower) && it->from == c) ? it->to : c;
}

// Decodes one UTF-8 sequence at s[i]; returns its length, 0 when it is not valid.
size_t decode(std::string_view s, size_t i, char32_t& out) {
  auto b = [&](size_t k) { return static_cast<uint8_t>(s[i + k]); };
  uint8_t c = b(0);
  size_t n = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
  if (n == 0 || i + n > s.size()) return 0;
  char32_t v = n == 1 ? c : n == 2 ? (c & 0x1F) : n == 3 ? (c & 0x0F) : (c & 0x07);
  for (size_t k = 1; k < n; ++k) {
    if ((b(k) & 0xC0) != 0x80) return 0;
    v = (v << 6) | (b(k) & 0x3F);
  }
  // Smallest code point allowed per length, which refuses overlong forms: C0 80 decodes to 0,
  // below the 0x80 needed for two bytes.
  static constexpr char32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
  if (v < kMin[n] || v > 0x10FFFF || (v >= 0xD800 && v <= 0xDFFF)) return 0;
  out = v;
  return n;
}

void encode(char32_t c, std::string& out) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

}  // namespace

std::string lower(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    char32_t c;
    size_t n = decode(s, i, c);
    if (n == 0) {
      // Moving on by one byte only lets a valid sequence right after a bad byte still be decoded.
      out += s[i++];
      continue;
    }
    encode(lowerRune(c), out);
    i += n;
  }
  return out;
}

bool equalFoldASCII(std::string_view a, std::string_view b) {
  auto fold = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
  // With both ends given, texts of different length compare unequal.
  return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                    [&](char x, char y) { return fold(x) == fold(y); });
}

}  // namespace bv
