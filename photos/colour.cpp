/*
 * Builds and runs the conversion of decoded pixels to sRGB with Little CMS. ToSRGB::make picks a
 * source profile, the embedded one before Adobe RGB, and keeps a transform only if it would
 * visibly change the pixels or they are CMYK. convert needs that transform, so callers test the
 * object first. cmykToRGBA works without any profile and shares no state with the class.
 */
#include "photos/colour.h"

#include <algorithm>
#include <cstdlib>

#include <lcms2.h>

namespace bv {
namespace {

struct ProfileClose {
  void operator()(void* p) const { cmsCloseProfile(p); }
};
using Profile = std::unique_ptr<void, ProfileClose>;

// Adobe RGB (1998): D65 white, its three primaries and a pure gamma of 563/256.
Profile adobeRGB() {
  const cmsCIExyY white = {0.3127, 0.3290, 1.0};
  const cmsCIExyYTRIPLE primaries = {{0.64, 0.33, 1.0}, {0.21, 0.71, 1.0}, {0.15, 0.06, 1.0}};
  cmsToneCurve* gamma = cmsBuildGamma(nullptr, 563.0 / 256.0);
  if (!gamma) return nullptr;
  // One curve serves all three channels. The profile stores its own copies, so the curve is freed
  // here whether or not the profile was created.
  cmsToneCurve* curves[3] = {gamma, gamma, gamma};
  Profile p(cmsCreateRGBProfile(&white, &primaries, curves));
  cmsFreeToneCurve(gamma);
  return p;
}

// Leaves out device links, abstract and named colour profiles, which do not describe the colour
// space of a picture's pixels.
bool usableClass(cmsProfileClassSignature c) {
  return c == cmsSigInputClass || c == cmsSigDisplayClass || c == cmsSigOutputClass ||
         c == cmsSigColorSpaceClass;
}

// Pixels are converted in runs of this many, through a small buffer of packed RGB: Little CMS
// is markedly faster on three bytes per pixel than on four.
constexpr int kRun = 512;

// Whether t leaves every sample of a grid over the RGB cube within one step of itself.
bool keepsRGB(cmsHTRANSFORM t) {
  std::vector<uint8_t> in, out;
  // 18 levels per channel, 0, 15 and so on to 255, give 18 * 18 * 18 = 5832 samples with both ends
  // included.
  for (int r = 0; r <= 255; r += 15)
    for (int g = 0; g <= 255; g += 15)
      for (int b = 0; b <= 255; b += 15) in.insert(in.end(), {uint8_t(r), uint8_t(g), uint8_t(b)});
  out.resize(in.size());
  cmsDoTransform(t, in.data(), out.data(), cmsUInt32Number(in.size() / 3));
  for (size_t i = 0; i < in.size(); ++i)
    if (std::abs(int(in[i]) - int(out[i])) > 1) return false;
  return true;
}

}  // namespace

void ToSRGB::Free::operator()(void* t) const { cmsDeleteTransform(t); }

ToSRGB ToSRGB::make(Pixels pixels, const std::vector<uint8_t>& icc, bool adobe) {
  ToSRGB out;
  const bool rgb = pixels == Pixels::rgba;
  Profile from;
  if (!icc.empty())
    from.reset(cmsOpenProfileFromMem(icc.data(), cmsUInt32Number(icc.size())));
  else if (adobe && rgb)
    from = adobeRGB();
  if (!from || !usableClass(cmsGetDeviceClass(from.get()))) return out;
  // The profile must have the channels the pixels have: a grey profile in an RGB photo, say, is
  // ignored here.
  if (cmsGetColorSpace(from.get()) != (rgb ? cmsSigRgbData : cmsSigCmykData)) return out;

  Profile srgb(cmsCreate_sRGBProfile());
  const cmsUInt32Number input = rgb                              ? TYPE_RGB_8
                                : pixels == Pixels::cmykInverted ? TYPE_CMYK_8_REV
                                                                 : TYPE_CMYK_8;
  cmsHTRANSFORM t = cmsCreateTransform(from.get(), input, srgb.get(), TYPE_RGB_8, INTENT_PERCEPTUAL,
                                       cmsFLAGS_BLACKPOINTCOMPENSATION);
  if (!t) return out;
  out.transform_.reset(t);
  out.fromRGBA_ = rgb;
  // A difference of one step is put down to rounding. Only RGB can skip the transform; CMYK has to
  // become RGB in any case.
  if (rgb && keepsRGB(t)) out.transform_.reset();
  return out;
}

void ToSRGB::convert(const uint8_t* in, uint8_t* out, int n) const {
  // Holds one run of packed RGB, both as input and as output. For n = 1300 the runs are 512, 512
  // and 276 pixels. Each run is read in full before its part of out is written, which is what lets
  // in and out be the same.
  uint8_t rgb[kRun * 3];
  for (int at = 0; at < n; at += kRun) {
    const int m = std::min(kRun, n - at);
    const uint8_t* src = in + size_t(at) * 4;
    uint8_t* dst = out + size_t(at) * 4;
    if (fromRGBA_) {
      for (int i = 0; i < m; ++i) std::copy(src + i * 4, src + i * 4 + 3, rgb + i * 3);
      src = rgb;
    }
    // The count is in pixels, not bytes. CMYK goes in directly from src, four bytes per pixel.
    cmsDoTransform(transform_.get(), src, rgb, cmsUInt32Number(m));
    for (int i = 0; i < m; ++i) {
      std::copy(rgb + i * 3, rgb + i * 3 + 3, dst + i * 4);
      dst[i * 4 + 3] = 255;
    }
  }
}

void cmykToRGBA(const uint8_t* in, uint8_t* out, int width, bool inverted) {
  for (int x = 0; x < width; ++x, in += 4, out += 4) {
    uint32_t c = in[0], m = in[1], y = in[2], k = in[3];
    // From here on the values are light left over, not ink: 255 means no ink.
    if (!inverted) c = 255 - c, m = 255 - m, y = 255 - y, k = 255 - k;
    // Adding 127 rounds to the nearest step. Cyan ink 155 and black ink 127 leave 100 and 128:
    // (12800 + 127) / 255 = 50.
    out[0] = uint8_t((c * k + 127) / 255);
    out[1] = uint8_t((m * k + 127) / 255);
    out[2] = uint8_t((y * k + 127) / 255);
    out[3] = 255;
  }
}

}  // namespace bv
