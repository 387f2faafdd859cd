// Decoded pixels into sRGB, the colour space browsers assume for the renditions.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "photos/codecs/decode.h"

namespace bv {

// A Little CMS transform from a photo's colour space into opaque sRGB RGBA.
class ToSRGB {
 public:
  // For pixels of this kind described by icc, or by Adobe RGB when icc is empty and adobeRGB
  // is set. Empty when nothing needs converting: no profile, a profile that describes sRGB,
  // and one that cannot be used (corrupt, or for other pixels) all leave the pixels as they are.
  static ToSRGB make(Pixels pixels, const std::vector<uint8_t>& icc, bool adobeRGB);

  explicit operator bool() const { return bool(transform_); }

  // n pixels from in into opaque RGBA at out; in and out may be the same.
  void convert(const uint8_t* in, uint8_t* out, int n) const;

 private:
  struct Free {
    void operator()(void* t) const;
  };
  std::unique_ptr<void, Free> transform_;
  bool fromRGBA_ = true;
};

// CMYK without a profile: the plain formula, ink taken away from white.
void cmykToRGBA(const uint8_t* in, uint8_t* out, int width, bool inverted);

}  // namespace bv
