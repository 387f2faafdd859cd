// SSE2 versions of the resizer's passes (every x86-64 processor has SSE2).
#include <cstring>

#include "photos/resize_kernels.h"

#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>

namespace bv {
namespace {

// Two pixels' bytes r0 g0 b0 a0 r1 g1 b1 a1 as 16-bit lanes r0 r1 g0 g1 b0 b1 a0 a1, ready
// for a multiply-add with a pair of weights.
inline __m128i pairLanes(__m128i px) {
  // The shift brings the second pixel's bytes down beside the first's, so the unpack pairs them
  // channel by channel; the zeros then widen them to 16 bits.
  __m128i both = _mm_unpacklo_epi8(px, _mm_srli_si128(px, 4));
  return _mm_unpacklo_epi8(both, _mm_setzero_si128());
}

// Four 32-bit lanes below 2^31, each divided exactly.
inline __m128i divide(__m128i n, Divider div) {
  // _mm_mul_epu32 multiplies only lanes 0 and 2, with 64-bit products, so the odd lanes are
  // shifted down and done separately. Each quotient is below 2^31, which leaves the upper half of
  // its 64 bits zero and lets the two results be joined with an OR.
  const __m128i m = _mm_set1_epi32(int(div.magic));
  const __m128i count = _mm_cvtsi32_si128(div.shift);
  __m128i even = _mm_srl_epi64(_mm_mul_epu32(n, m), count);
  __m128i odd = _mm_srl_epi64(_mm_mul_epu32(_mm_srli_epi64(n, 32), m), count);
  return _mm_or_si128(even, _mm_slli_epi64(odd, 32));
}

// Weighted sums of r, g, b and a for one target column. Pairs is a template argument so that the
// compiler can unroll the loop; each turn loads 8 bytes, two pixels, and spends one packed weight
// pair.
template <int Pairs>
inline __m128i columnSums(const uint8_t* p, const int32_t* w) {
  __m128i acc = _mm_setzero_si128();
  for (int j = 0; j < Pairs; ++j) {
    __m128i px = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p + 8 * j));
    acc = _mm_add_epi32(acc, _mm_madd_epi16(pairLanes(px), _mm_set1_epi32(w[j])));
  }
  return acc;
}

template <int Pairs>
void horizontalFixed(const PairTaps& taps, const uint8_t* src, uint16_t* dst) {
  const size_t columns = taps.start.size();
  const int32_t* start = taps.start.data();
  const int32_t* w = taps.weights.data();
  const Divider* div = taps.divide.data();
  size_t x = 0;
  // Two target columns at a time: independent sums keep the processor busy.
  for (; x + 2 <= columns; x += 2, dst += 8, w += 2 * Pairs) {
    __m128i a = columnSums<Pairs>(src + size_t(start[x]) * 4, w);
    __m128i b = columnSums<Pairs>(src + size_t(start[x + 1]) * 4, w + Pairs);
    __m128i qa = divide(_mm_slli_epi32(a, 4), div[x]);
    __m128i qb = divide(_mm_slli_epi32(b, 4), div[x + 1]);
    // The signed saturation of the pack changes nothing here, as the quotients are at most 4080.
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst), _mm_packs_epi32(qa, qb));
  }
  // An odd last column stores only its own four values; a full 16-byte store would run past the
  // end of the row.
  if (x < columns) {
    __m128i q = divide(_mm_slli_epi32(columnSums<Pairs>(src + size_t(start[x]) * 4, w), 4), div[x]);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(dst), _mm_packs_epi32(q, q));
  }
}

// Any number of pairs.
void horizontalAny(const PairTaps& taps, const uint8_t* src, uint16_t* dst) {
  // Takes the column sums of columnSums with the count known only at run time, for spans of more
  // than eight pixels. The 32-bit lanes hold because AreaResizer builds the taps only when the
  // largest total fits.
  const size_t columns = taps.start.size();
  const int32_t* w = taps.weights.data();
  for (size_t x = 0; x < columns; ++x, dst += 4, w += taps.pairs) {
    const uint8_t* p = src + size_t(taps.start[x]) * 4;
    __m128i acc = _mm_setzero_si128();
    for (int j = 0; j < taps.pairs; ++j) {
      __m128i px = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p + 8 * j));
      acc = _mm_add_epi32(acc, _mm_madd_epi16(pairLanes(px), _mm_set1_epi32(w[j])));
    }
    __m128i q = divide(_mm_slli_epi32(acc, 4), taps.divide[x]);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(dst), _mm_packs_epi32(q, q));
  }
}

inline __m128i load(const uint16_t* p, bool half) {
  // The half load reads just 8 bytes, the four values of a last pixel, and zeroes the rest.
  return half ? _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p))
              : _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

// Eight values (or four when half) of the target row.
inline __m128i verticalSums(const uint16_t* const* rows, const int32_t* weights, int pairs,
                            size_t at, bool half, __m128i& hi) {
  __m128i lo = _mm_setzero_si128();
  hi = _mm_setzero_si128();
  for (int j = 0; j < pairs; ++j) {
    __m128i a = load(rows[2 * j] + at, half), b = load(rows[2 * j + 1] + at, half);
    __m128i w = _mm_set1_epi32(weights[j]);
    // Interleaving a and b puts each value beside the one below it, so one multiply-add weighs
    // both rows. Values up to 4080 and weights up to 256 fit its signed 16-bit inputs. lo gets the
    // first four values and hi the next four.
    lo = _mm_add_epi32(lo, _mm_madd_epi16(_mm_unpacklo_epi16(a, b), w));
    hi = _mm_add_epi32(hi, _mm_madd_epi16(_mm_unpackhi_epi16(a, b), w));
  }
  return lo;
}

}  // namespace

bool haveSSE2() { return true; }

void horizontalRowSSE2(const PairTaps& taps, const uint8_t* src, uint16_t* dst) {
  // Up to four pairs, spans of at most eight pixels, have an unrolled loop of their own.
  switch (taps.pairs) {
    case 1: return horizontalFixed<1>(taps, src, dst);
    case 2: return horizontalFixed<2>(taps, src, dst);
    case 3: return horizontalFixed<3>(taps, src, dst);
    case 4: return horizontalFixed<4>(taps, src, dst);
    default: return horizontalAny(taps, src, dst);
  }
}

void verticalRowSSE2(const uint16_t* const* rows, const int32_t* weights, int pairs, size_t n,
                     Divider div, uint8_t* out) {
  const __m128i eight = _mm_set1_epi32(8);
  // The same rounding as verticalRow: add 8, then drop the four fraction bits. The saturating
  // packs below take the place of its cap at 255.
  auto finish = [&](__m128i sum) {
    return _mm_srli_epi32(_mm_add_epi32(divide(sum, div), eight), 4);
  };
  size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    __m128i hi;
    __m128i lo = verticalSums(rows, weights, pairs, i, false, hi);
    __m128i v16 = _mm_packs_epi32(finish(lo), finish(hi));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out + i), _mm_packus_epi16(v16, v16));
  }
  // n is four times the width, so what remains after steps of eight is exactly four values. The
  // memcpy writes those 4 bytes alone, at whatever alignment out has.
  if (i < n) {  // one pixel left
    __m128i hi;
    __m128i lo = verticalSums(rows, weights, pairs, i, true, hi);
    __m128i v = finish(lo);
    __m128i v16 = _mm_packs_epi32(v, v);
    int32_t px = _mm_cvtsi128_si32(_mm_packus_epi16(v16, v16));
    std::memcpy(out + i, &px, 4);
  }
}

}  // namespace bv

#else

namespace bv {

bool haveSSE2() { return false; }
// These bodies only satisfy the linker: with haveSSE2 false, AreaResizer keeps to the portable and
// wide loops.
void horizontalRowSSE2(const PairTaps&, const uint8_t*, uint16_t*) {}
void verticalRowSSE2(const uint16_t* const*, const int32_t*, int, size_t, Divider, uint8_t*) {}

}  // namespace bv

#endif
