/*
 * Averages the source area under each target pixel, taking RGBA rows one at a time from the top.
 * Spans of fixed-point weights are worked out once per axis. addRow averages each row across into
 * a ring of 16-bit rows, and emitRow averages those down into bytes once the last source row of a
 * target row is in. The constructor picks the loops by the largest total and the processor.
 */
#include "photos/resize.h"

#include <algorithm>
#include <cstring>

#include "photos/resize_kernels.h"

namespace bv {
namespace {

// Above this total, 255 * 16 * total no longer fits a signed 32-bit sum.
constexpr int64_t kMaxFittedTotal = 526344;

int64_t largestTotal(const std::vector<span>& spans) {
  int64_t m = 0;
  for (const span& s : spans) m = std::max<int64_t>(m, s.total);
  return m;
}

}  // namespace

// Target i covers source positions i*from/to to (i+1)*from/to. From 5 to 2, the spans are pixels 0
// to 2 with weights 256, 256, 128 and pixels 2 to 4 with 128, 256, 256; both total 640.
std::vector<span> makeSpans(int64_t from, int64_t to) {
  std::vector<span> spans(size_t(std::max<int64_t>(to, 0)));
  const double s = double(from), d = double(to);
  for (int64_t i = 0; i < to; ++i) {
    double a = double(i) * s / d;
    double b = double(i + 1) * s / d;
    span& sp = spans[size_t(i)];
    sp.i0 = int64_t(a);
    // An end exactly on a pixel boundary belongs to the pixel before it: from 4 to 2, the first b
    // is 2 and i1 is 1.
    sp.i1 = std::min(int64_t(b - 1e-9), from - 1);
    if (sp.i0 == sp.i1) {
      sp.w0 = sp.w1 = int32_t((b - a) * 256);
    } else {
      sp.w0 = int32_t((double(sp.i0 + 1) - a) * 256);
      sp.w1 = int32_t((b - double(sp.i1)) * 256);
    }
    int64_t total = sp.i0 < sp.i1 ? (sp.i1 - sp.i0 - 1) * 256 + sp.w0 + sp.w1 : sp.w0;
    // Summed from the truncated weights, so that truncation does not darken the mean; at least 1
    // because the passes divide by it.
    sp.total = int32_t(std::max<int64_t>(total, 1));
  }
  return spans;
}

AreaResizer::AreaResizer(int srcW, int srcH, int dstW, int dstH, Kernel kernel)
    : srcH_(srcH), out_(dstW, dstH) {
  hSpans_ = makeSpans(srcW, dstW);
  vSpans_ = makeSpans(srcH, dstH);
  hWide_ = kernel == Kernel::wide || largestTotal(hSpans_) > kMaxFittedTotal;
  vWide_ = kernel == Kernel::wide || largestTotal(vSpans_) > kMaxFittedTotal;
  simd_ = kernel == Kernel::best && haveSSE2();
  if (simd_ && !hWide_) {
    auto taps = std::make_shared<PairTaps>(makePairTaps(hSpans_, srcW));
    if (taps->pairs > 0) pairTaps_ = std::move(taps);
  }
  // The ring needs no more than the longest vertical span: a target row is emitted as its last
  // source row arrives, before any of its rows is overwritten.
  for (const span& s : vSpans_) ringRows_ = int(std::max<int64_t>(ringRows_, s.i1 - s.i0 + 1));
  ringRows_ = std::min(ringRows_, std::max(srcH, 1));
  ring_.resize(size_t(ringRows_) * size_t(dstW) * 4);
  zeroRow_.resize(size_t(dstW) * 4);
}

uint16_t* AreaResizer::ringRow(int64_t srcY) {
  return ring_.data() + size_t(srcY % ringRows_) * size_t(out_.width) * 4;
}

void AreaResizer::addRow(const uint8_t* rgba) {
  if (nextSrc_ >= srcH_) return;
  uint16_t* dst = ringRow(nextSrc_);
  if (hWide_)
    horizontalRowWide(hSpans_, rgba, dst);
  else if (pairTaps_)
    horizontalRowSSE2(*pairTaps_, rgba, dst);
  else
    horizontalRow(hSpans_, rgba, dst);
  while (nextOut_ < out_.height && vSpans_[size_t(nextOut_)].i1 <= nextSrc_) emitRow(nextOut_++);
  ++nextSrc_;
}

void AreaResizer::emitRow(int y) {
  const span& s = vSpans_[size_t(y)];
  const size_t n = size_t(out_.width) * 4;
  rows_.clear();
  for (int64_t k = s.i0; k <= s.i1; ++k) rows_.push_back(ringRow(k));
  if (vWide_) return verticalRowWide(s, rows_.data(), n, out_.row(y));
  if (!simd_) return verticalRow(s, rows_.data(), n, out_.row(y));
  rowWeights_.clear();
  for (int64_t k = s.i0; k <= s.i1; k += 2) {
    int32_t second = k + 1 <= s.i1 ? weightAt(s, k + 1) : 0;
    // Row k in the low half and row k + 1 in the high half, matching the order in which
    // verticalRowSSE2 interleaves the rows.
    rowWeights_.push_back(int32_t(uint16_t(weightAt(s, k)) | uint32_t(second) << 16));
  }
  if (rows_.size() % 2) rows_.push_back(zeroRow_.data());
  verticalRowSSE2(rows_.data(), rowWeights_.data(), int(rowWeights_.size()), n,
                  dividerFor(uint32_t(s.total)), out_.row(y));
}

Divider dividerFor(uint32_t d) {
  int bits = 0;
  while ((uint64_t(1) << bits) < d) ++bits;
  Divider div;
  div.shift = 31 + bits;
  // Rounded up; the shift puts magic between 2^31 and 2^32 - 1, which keeps the error too small to
  // reach the next integer. For d = 640, bits is 10, shift 41 and magic 3435973837. d must not be
  // 0.
  div.magic = uint32_t(((uint64_t(1) << div.shift) + d - 1) / d);
  return div;
}

// Writes 16 times the mean, 0 to 4080, so that four fraction bits reach the vertical pass. Values
// 10, 20, 30 under weights 256, 256, 128 sum to 11520; times 16 and over 640 that is 288, or 18.0.
void horizontalRow(const std::vector<span>& spans, const uint8_t* src, uint16_t* dst) {
  for (const span& s : spans) {
    int32_t sum[4] = {0, 0, 0, 0};
    for (int64_t k = s.i0; k <= s.i1; ++k)
      for (int c = 0; c < 4; ++c) sum[c] += weightAt(s, k) * src[k * 4 + c];
    Divider div = dividerFor(uint32_t(s.total));
    for (int c = 0; c < 4; ++c)
      *dst++ = uint16_t((uint64_t(uint32_t(sum[c] * 16)) * div.magic) >> div.shift);
  }
}

void horizontalRowWide(const std::vector<span>& spans, const uint8_t* src, uint16_t* dst) {
  for (const span& s : spans) {
    int64_t sum[4] = {0, 0, 0, 0};
    for (int64_t k = s.i0; k <= s.i1; ++k)
      for (int c = 0; c < 4; ++c) sum[c] += int64_t(weightAt(s, k)) * src[k * 4 + c];
    for (int c = 0; c < 4; ++c) *dst++ = uint16_t(sum[c] * 16 / s.total);
  }
}

void verticalRow(const span& s, const uint16_t* const* rows, size_t n, uint8_t* out) {
  Divider div = dividerFor(uint32_t(s.total));
  for (size_t i = 0; i < n; ++i) {
    int32_t sum = 0;
    for (int64_t k = s.i0; k <= s.i1; ++k) sum += weightAt(s, k) * rows[k - s.i0][i];
    uint32_t v = uint32_t((uint64_t(uint32_t(sum)) * div.magic) >> div.shift);
    // Drops the four fraction bits, rounding to nearest: 288 gives 18, 279 gives 17.
    out[i] = uint8_t(std::min<uint32_t>((v + 8) / 16, 255));
  }
}

void verticalRowWide(const span& s, const uint16_t* const* rows, size_t n, uint8_t* out) {
  for (size_t i = 0; i < n; ++i) {
    int64_t sum = 0;
    for (int64_t k = s.i0; k <= s.i1; ++k) sum += int64_t(weightAt(s, k)) * rows[k - s.i0][i];
    out[i] = uint8_t(std::min<int64_t>((sum / s.total + 8) / 16, 255));
  }
}

PairTaps makePairTaps(const std::vector<span>& spans, int64_t srcWidth) {
  PairTaps taps;
  int64_t widest = 0;
  for (const span& s : spans) widest = std::max(widest, s.i1 - s.i0 + 1);
  const int pairs = int((widest + 1) / 2);
  // The empty result sends AreaResizer to horizontalRow. Past this check, start cannot be
  // negative.
  if (2 * pairs > srcWidth) return taps;
  taps.pairs = pairs;
  for (const span& s : spans) {
    // Start early enough that the fixed reads stay within the row.
    int64_t start = std::min<int64_t>(s.i0, srcWidth - 2 * pairs);
    // From 5 to 2, each column reads 4 pixels; the second span, 2 to 4, starts at 1 with weights
    // 0, 128, 256, 256.
    std::vector<uint16_t> w(size_t(2 * pairs), 0);
    for (int64_t k = s.i0; k <= s.i1; ++k) w[size_t(k - start)] = uint16_t(weightAt(s, k));
    taps.start.push_back(int32_t(start));
    for (int j = 0; j < pairs; ++j)
      taps.weights.push_back(int32_t(w[2 * j] | uint32_t(w[2 * j + 1]) << 16));
    taps.divide.push_back(dividerFor(uint32_t(s.total)));
  }
  return taps;
}

Image areaResize(const Image& src, int w, int h, Kernel kernel) {
  AreaResizer r(src.width, src.height, w, h, kernel);
  for (int y = 0; y < src.height; ++y) r.addRow(src.row(y));
  return r.take();
}

void flattenRow(const uint8_t* in, uint8_t* out, int width) {
  for (int x = 0; x < width; ++x, in += 4, out += 4) {
    uint32_t a = in[3];
    // The 127 rounds to nearest: at alpha 128, a channel of 100 becomes (12800 + 32385 + 127) /
    // 255 = 177.
    uint32_t white = 255 * (255 - a) + 127;
    out[0] = uint8_t((in[0] * a + white) / 255);
    out[1] = uint8_t((in[1] * a + white) / 255);
    out[2] = uint8_t((in[2] * a + white) / 255);
    out[3] = 255;
  }
}

Image toRGBA(const Image& img) {
  Image out(img.width, img.height);
  for (int y = 0; y < img.height; ++y) flattenRow(img.row(y), out.row(y), img.width);
  return out;
}

Size longEdgeSize(int w, int h, int max) {
  int64_t longest = std::max(w, h);
  if (max >= longest) return {w, h};
  // 6000 x 4000 at 2048 gives 2048 x 1365. A very thin image's short edge can truncate to 0, hence
  // the minimum of 1 below.
  int nw = int(int64_t(w) * max / longest);
  int nh = int(int64_t(h) * max / longest);
  return {std::max(nw, 1), std::max(nh, 1)};
}

Image resizeLong(const Image& img, int max) {
  Size to = longEdgeSize(img.width, img.height, max);
  if (to == Size{img.width, img.height}) return toRGBA(img);
  AreaResizer r(img.width, img.height, to.width, to.height);
  std::vector<uint8_t> flat(img.stride());
  for (int y = 0; y < img.height; ++y) {
    // Flattened before averaging, or the hidden colour of transparent pixels would weigh as much
    // as that of opaque ones.
    flattenRow(img.row(y), flat.data(), img.width);
    r.addRow(flat.data());
  }
  return r.take();
}

}  // namespace bv
