#include "photos/prepare.h"

#include <cstring>
#include <memory>

#include "photos/codecs/decode.h"
#include "photos/codecs/encode.h"
#include "photos/codecs/input.h"
#include "photos/colour.h"
#include "photos/resize.h"

namespace bv {
namespace {

const Error errEmptyImage("empty image");

Error tooLarge(int w, int h) {
  return Error("image of " + std::to_string(w) + "x" + std::to_string(h) +
               " pixels is larger than " + std::to_string(kMaxPixels / 1'000'000) +
               " megapixels");
}

// Builds the web rendition from the decoder's rows as they come: flattened onto white (or CMYK
// turned into RGB), then either kept (long edge within bounds) or fed through the resizer, and
// at last converted into sRGB when the photo declares another colour space.
class WebSink : public RowSink {
 public:
  explicit WebSink(bool adobeRGB) : adobeRGB_(adobeRGB) {}

  Error begin(const ImageInfo& info) override {
    const int w = info.width, h = info.height;
    if (w <= 0 || h <= 0) return errEmptyImage;
    if (w > kMaxSide || h > kMaxSide || int64_t(w) * h > kMaxPixels) return tooLarge(w, h);
    width_ = w;
    height_ = h;
    pixels_ = info.pixels;
    toSRGB_ = ToSRGB::make(info.pixels, info.icc, adobeRGB_);
    Size to = longEdgeSize(w, h, kWebLongEdge);
    if (to == Size{w, h}) kept_ = Image(w, h);
    else resizer_ = std::make_unique<AreaResizer>(w, h, to.width, to.height);
    flat_.resize(size_t(w) * 4);
    return {};
  }

  void row(const uint8_t* px, bool opaque) override {
    if (y_ >= height_) return;
    if (pixels_ != Pixels::rgba) {
      // With a profile, CMYK is reduced as it is and converted afterwards.
      if (!toSRGB_) {
        cmykToRGBA(px, flat_.data(), width_, pixels_ == Pixels::cmykInverted);
        px = flat_.data();
      }
    } else if (!opaque) {
      flattenRow(px, flat_.data(), width_);
      px = flat_.data();
    }
    if (resizer_) resizer_->addRow(px);
    else std::memcpy(kept_.row(y_), px, kept_.stride());
    ++y_;
  }

  Image take() {
    Image web = resizer_ ? resizer_->take() : std::move(kept_);
    if (toSRGB_)
      for (int y = 0; y < web.height; ++y) toSRGB_.convert(web.row(y), web.row(y), web.width);
    return web;
  }
  int width() const { return width_; }
  int height() const { return height_; }

 private:
  bool adobeRGB_;
  int width_ = 0, height_ = 0, y_ = 0;
  Pixels pixels_ = Pixels::rgba;
  ToSRGB toSRGB_;
  Image kept_;
  std::unique_ptr<AreaResizer> resizer_;
  std::vector<uint8_t> flat_;
};

// resizeLong for an image that is already opaque, so the flattening is left out.
Image reduceOpaque(const Image& img, int max) {
  Size to = longEdgeSize(img.width, img.height, max);
  if (to == Size{img.width, img.height}) return img;
  AreaResizer r(img.width, img.height, to.width, to.height);
  for (int y = 0; y < img.height; ++y) r.addRow(img.row(y));
  return r.take();
}

Error decode(PhotoFile& file, Format format, RowSink& sink) {
  switch (format) {
    case Format::jpeg: return decodeJPEG(file, sink);
    case Format::png: return decodePNG(file, sink);
    case Format::webp: return decodeWebP(file, sink);
    case Format::unknown: break;
  }
  return Error("unknown format");
}

}  // namespace

Result<Renditions> makeRenditions(const std::string& path, const std::string& mime) {
  PhotoFile file;
  if (Error e = file.open(path)) return e;

  Renditions out;
  std::vector<uint8_t> head(mime == "image/jpeg" ? kExifHeadBytes : 16);
  head.resize(file.read(head.data(), head.size()));
  if (mime == "image/jpeg") out.exif = readExif(head.data(), head.size());
  if (Error e = file.rewind()) return e;
  Format format = sniffFormat(head.data(), head.size());
  head = {};

  WebSink sink(out.exif.adobeRGB);
  if (Error e = decode(file, format, sink)) {
    if (is(e, errEmptyImage)) return e;
    return Error("could not read this photo (" + e.text() + ")", e);
  }
  out.width = sink.width();
  out.height = sink.height();
  out.web = sink.take();
  out.thumb = reduceOpaque(out.web, kThumbLongEdge);
  return out;
}

Result<Prepared> Prepare(const std::string& path, const std::string& mime) {
  Result<Renditions> r = makeRenditions(path, mime);
  if (!r.ok()) return r.err;
  Renditions& rd = r.value;
  const int o = rd.exif.orientation;

  Prepared p;
  p.Width = o >= 5 ? rd.height : rd.width;
  p.Height = o >= 5 ? rd.width : rd.height;
  p.TakenAt = rd.exif.taken;

  Result<std::vector<uint8_t>> web = encodeJPEGOriented(rd.web, o, kWebQuality);
  if (!web.ok()) return web.err;
  rd.web = {};
  Result<std::vector<uint8_t>> thumb = encodeJPEGOriented(rd.thumb, o, kThumbQuality);
  if (!thumb.ok()) return thumb.err;
  p.Web = std::move(web.value);
  p.Thumb = std::move(thumb.value);
  return p;
}

}  // namespace bv
