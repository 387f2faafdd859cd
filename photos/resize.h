// Area-averaging reduction in two separable fixed-point passes, and the flattening onto white.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "photos/image.h"

namespace bv {

// One target pixel's run of source pixels along one axis; weights in 1/256 of a pixel.
struct span {
  int64_t i0 = 0;     // first source index covered
  int64_t i1 = 0;     // last source index covered, inclusive
  int32_t w0 = 0;     // weight of i0 (of the single index when i0 == i1)
  int32_t w1 = 0;     // weight of i1; indexes in between weigh 256
  int32_t total = 1;  // sum of the weights, at least 1
  bool operator==(const span&) const = default;
};

// The spans of target indexes 0 to to-1 over a source axis of length from.
std::vector<span> makeSpans(int64_t from, int64_t to);

struct PairTaps;

// How a pass sums: SSE2 or plain 32-bit sums where they cannot overflow, 64-bit otherwise.
// All give the same bytes; the choice exists for speed and so tests can compare them.
enum class Kernel { best, portable, wide };

// Reduces a stream of source rows to a dstW x dstH raster. Each source row goes through the
// horizontal pass as it arrives; only the intermediate rows that a target row still needs are
// kept.
class AreaResizer {
 public:
  AreaResizer(int srcW, int srcH, int dstW, int dstH, Kernel kernel = Kernel::best);

  // The next source row, srcW pixels of RGBA.
  void addRow(const uint8_t* rgba);
  // The result; complete once all srcH rows were added. Rows below rowsDone() are final
  // before that.
  Image take() { return std::move(out_); }
  Image& result() { return out_; }
  int rowsDone() const { return nextOut_; }

 private:
  void emitRow(int y);
  uint16_t* ringRow(int64_t srcY);

  int srcH_;
  std::vector<span> hSpans_, vSpans_;
  bool hWide_ = false, vWide_ = false, simd_ = false;
  std::shared_ptr<const PairTaps> pairTaps_;  // for the SSE2 horizontal pass
  std::vector<const uint16_t*> rows_;         // the rows of one vertical span
  std::vector<int32_t> rowWeights_;

  std::vector<uint16_t> ring_;  // intermediate rows, dstW x 4 channels each, by source row
  std::vector<uint16_t> zeroRow_;
  int ringRows_ = 1;
  int64_t nextSrc_ = 0;
  int nextOut_ = 0;
  Image out_;
};

// An area-averaged copy of src (opaque or not) at w x h.
Image areaResize(const Image& src, int w, int h, Kernel kernel = Kernel::best);

// Source-over onto opaque white, one row of width pixels.
void flattenRow(const uint8_t* in, uint8_t* out, int width);

// An opaque copy of img, flattened onto white.
Image toRGBA(const Image& img);

struct Size {
  int width = 0;
  int height = 0;
  bool operator==(const Size&) const = default;
};

// The size resizeLong gives a w x h image: the long edge brought down to max, never enlarged.
Size longEdgeSize(int w, int h, int max);

// Flattened onto white and reduced so that its long edge is at most max.
Image resizeLong(const Image& img, int max);

}  // namespace bv
