// The inner loops of the area resizer, for one row at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "photos/resize.h"

namespace bv {

// floor(n / d) == (n * magic) >> shift for every 0 <= n < 2^31.
struct Divider {
  uint32_t magic = 0;
  int shift = 0;
};
Divider dividerFor(uint32_t d);

// Weight of source index k within s.
inline int32_t weightAt(const span& s, int64_t k) {
  if (k == s.i0) return s.w0;
  if (k == s.i1) return s.w1;
  return 256;
}

// Horizontal pass, 32-bit sums (every total at most 526,344).
void horizontalRow(const std::vector<span>& spans, const uint8_t* src, uint16_t* dst);
// Horizontal pass, 64-bit sums.
void horizontalRowWide(const std::vector<span>& spans, const uint8_t* src, uint16_t* dst);
// Vertical pass over the intermediate rows of s (rows[k - s.i0] is source row k), n values.
void verticalRow(const span& s, const uint16_t* const* rows, size_t n, uint8_t* out);
void verticalRowWide(const span& s, const uint16_t* const* rows, size_t n, uint8_t* out);

// The same passes with SSE2. The horizontal one reads a fixed number of pixel pairs for every
// target column, starting where its weights (zero outside the span) are laid out.
struct PairTaps {
  int pairs = 0;                 // pixel pairs read per target column
  std::vector<int32_t> start;    // first source pixel read
  std::vector<int32_t> weights;  // pairs per column: two 16-bit weights each
  std::vector<Divider> divide;
};
// Empty (pairs == 0) when the row is too narrow for the fixed reads.
PairTaps makePairTaps(const std::vector<span>& spans, int64_t srcWidth);

bool haveSSE2();
void horizontalRowSSE2(const PairTaps& taps, const uint8_t* src, uint16_t* dst);
// rows holds an even count of row pointers (a zero row pads an odd span); weights one pair
// per two rows.
void verticalRowSSE2(const uint16_t* const* rows, const int32_t* weights, int pairs, size_t n,
                     Divider div, uint8_t* out);

}  // namespace bv
