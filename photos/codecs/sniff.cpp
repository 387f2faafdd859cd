/*
 * Tells the format from the leading bytes alone, checking size before each comparison; the RIFF
 * size in bytes 4 to 7 is ignored.
 */
#include <cstring>

#include "photos/codecs/decode.h"

namespace bv {

Format sniffFormat(const uint8_t* head, size_t size) {
  if (size >= 2 && head[0] == 0xFF && head[1] == 0xD8) return Format::jpeg;
  if (size >= 8 && std::memcmp(head, "\x89PNG\r\n\x1a\n", 8) == 0) return Format::png;
  if (size >= 12 && std::memcmp(head, "RIFF", 4) == 0 && std::memcmp(head + 8, "WEBP", 4) == 0)
    return Format::webp;
  return Format::unknown;
}

}  // namespace bv
