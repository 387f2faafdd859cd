#include "photos/prepare.h"

#include <cstring>
#include <memory>
#include <thread>

#include "photos/codecs/decode.h"
#include "photos/codecs/encode.h"
#include "photos/codecs/input.h"
#include "photos/colour.h"
#include "photos/resize.h"
#include "photos/row_queue.h"
#include "platform/cpus.h"

namespace bv {
namespace {

const Error errEmptyImage("empty image");

Error tooLarge(int w, int h) {
  return Error("image of " + std::to_string(w) + "x" + std::to_string(h) +
               " pixels is larger than " + std::to_string(kMaxPixels / 1'000'000) + " megapixels");
}

// Makes both renditions from the source rows as they come: flattened onto white (or CMYK
// turned into RGB), reduced to the web size, converted into sRGB when the photo declares
// another colour space, and reduced again to the thumbnail as the web rows come out. When
// asked, both are also encoded as their rows come out.
class Reducer {
 public:
  Reducer(const ImageInfo& info, bool adobeRGB, bool encode)
      : width_(info.width),
        height_(info.height),
        pixels_(info.pixels),
        toSRGB_(ToSRGB::make(info.pixels, info.icc, adobeRGB)),
        flat_(size_t(info.width) * 4) {
    Size web = longEdgeSize(width_, height_, kWebLongEdge);
    if (web == Size{width_, height_})
      kept_ = Image(width_, height_);
    else
      resizer_ = std::make_unique<AreaResizer>(width_, height_, web.width, web.height);
    Size thumb = longEdgeSize(web.width, web.height, kThumbLongEdge);
    if (thumb != web)
      thumbResizer_ =
          std::make_unique<AreaResizer>(web.width, web.height, thumb.width, thumb.height);
    if (encode) {
      webOut_ = std::make_unique<JPEGWriter>(web.width, web.height, kWebQuality);
      thumbOut_ = std::make_unique<JPEGWriter>(thumb.width, thumb.height, kThumbQuality);
    }
  }

  void add(const uint8_t* px, bool opaque) {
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
    if (resizer_)
      resizer_->addRow(px);
    else
      std::memcpy(kept_.row(y_), px, kept_.stride());
    ++y_;

    Image& web = resizer_ ? resizer_->result() : kept_;
    for (const int done = resizer_ ? resizer_->rowsDone() : y_; webDone_ < done; ++webDone_)
      webRow(web.row(webDone_), web.width);
  }

  // Once every row was added; the encoder's error when one of the encodings failed.
  Error take(Renditions& out) {
    out.web = resizer_ ? resizer_->take() : std::move(kept_);
    out.thumb = thumbResizer_ ? thumbResizer_->take() : out.web;
    if (!webOut_) return {};
    Result<std::vector<uint8_t>> web = webOut_->finish(), thumb = thumbOut_->finish();
    if (!web.ok()) return web.err;
    if (!thumb.ok()) return thumb.err;
    out.webJPEG = std::move(web.value);
    out.thumbJPEG = std::move(thumb.value);
    return {};
  }

 private:
  // A row of the web rendition that is complete but for its colour.
  void webRow(uint8_t* row, int width) {
    if (toSRGB_) toSRGB_.convert(row, row, width);
    if (webOut_) webOut_->addRow(row);
    if (!thumbResizer_) {
      if (thumbOut_) thumbOut_->addRow(row);
      return;
    }
    thumbResizer_->addRow(row);
    for (const int done = thumbResizer_->rowsDone(); thumbOut_ && thumbDone_ < done; ++thumbDone_)
      thumbOut_->addRow(thumbResizer_->result().row(thumbDone_));
  }

  const int width_, height_;
  const Pixels pixels_;
  const ToSRGB toSRGB_;
  std::vector<uint8_t> flat_;
  int y_ = 0, webDone_ = 0, thumbDone_ = 0;
  Image kept_;
  std::unique_ptr<AreaResizer> resizer_, thumbResizer_;
  std::unique_ptr<JPEGWriter> webOut_, thumbOut_;
};

// Takes the decoder's rows and hands them to a Reducer on a thread of its own, so that
// reducing and converting run beside the decoding; the decoder writes straight into the
// queue's memory. With a single processor the Reducer takes each row as it comes.
// encode: the renditions are upright, so the worker may encode them as their rows come.
class ReducingSink : public RowSink {
 public:
  ReducingSink(bool adobeRGB, bool encode) : adobeRGB_(adobeRGB), encode_(encode) {}
  ~ReducingSink() override { stop(); }

  Error begin(const ImageInfo& info) override {
    const int w = info.width, h = info.height;
    if (w <= 0 || h <= 0) return errEmptyImage;
    if (w > kMaxSide || h > kMaxSide || int64_t(w) * h > kMaxPixels) return tooLarge(w, h);
    width_ = w;
    height_ = h;
    // Everything large is allocated here, on the caller's thread, so that it comes from and
    // goes back to the caller's memory arena, not one the worker would keep for itself.
    const bool threaded = usableCPUs() >= 2;
    // On one processor a second thread would only take turns with this one, and encoding
    // along the way would gain nothing either: the encoders come after.
    reducer_ = std::make_unique<Reducer>(info, adobeRGB_, encode_ && threaded);
    if (!threaded) {
      row_.resize(size_t(w) * 4);
      return {};
    }
    queue_ = std::make_unique<RowQueue>(size_t(w) * 4, kBatchRows, kBatches);
    worker_ = std::thread([this] {
      RowQueue::Batch b;
      while (queue_->take(b)) {
        for (int i = 0; i < b.count; ++i)
          reducer_->add(b.rows + size_t(i) * queue_->rowBytes(), b.opaque);
        queue_->release();
      }
    });
    return {};
  }

  uint8_t* rowBuffer() override { return queue_ ? queue_->slot() : row_.data(); }

  void row(const uint8_t* px, bool opaque) override {
    if (!queue_) return reducer_->add(px, opaque);
    uint8_t* slot = queue_->slot();
    if (px != slot) std::memcpy(slot, px, queue_->rowBytes());
    queue_->push(opaque);
  }

  // After the decoding: waits for the last rows and gives both renditions.
  Error take(Renditions& out) {
    stop();
    return reducer_->take(out);
  }
  int width() const { return width_; }
  int height() const { return height_; }

 private:
  // A few hundred kilobytes per batch for a wide photo, four batches in flight.
  static constexpr int kBatchRows = 16, kBatches = 4;

  void stop() {
    if (!worker_.joinable()) return;
    queue_->close();
    worker_.join();
  }

  const bool adobeRGB_, encode_;
  int width_ = 0, height_ = 0;
  std::unique_ptr<Reducer> reducer_;
  std::vector<uint8_t> row_;  // without a queue
  std::unique_ptr<RowQueue> queue_;
  std::thread worker_;
};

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

Result<Renditions> makeRenditions(const std::string& path, const std::string& mime,
                                  bool encodeUpright) {
  PhotoFile file;
  if (Error e = file.open(path)) return e;

  Renditions out;
  std::vector<uint8_t> head(mime == "image/jpeg" ? kExifHeadBytes : 16);
  head.resize(file.read(head.data(), head.size()));
  if (mime == "image/jpeg") out.exif = readExif(head.data(), head.size());
  if (Error e = file.rewind()) return e;
  Format format = sniffFormat(head.data(), head.size());
  head = {};

  const int o = out.exif.orientation;
  ReducingSink sink(out.exif.adobeRGB, encodeUpright && (o < 2 || o > 8));
  if (Error e = decode(file, format, sink)) {
    if (is(e, errEmptyImage)) return e;
    return Error("could not read this photo (" + e.text() + ")", e);
  }
  out.width = sink.width();
  out.height = sink.height();
  if (Error e = sink.take(out)) return e;
  return out;
}

Result<Prepared> Prepare(const std::string& path, const std::string& mime) {
  Result<Renditions> r = makeRenditions(path, mime, true);
  if (!r.ok()) return r.err;
  Renditions& rd = r.value;
  const int o = rd.exif.orientation;

  Prepared p;
  p.Width = o >= 5 ? rd.height : rd.width;
  p.Height = o >= 5 ? rd.width : rd.height;
  p.TakenAt = rd.exif.taken;
  if (!rd.webJPEG.empty()) {
    p.Web = std::move(rd.webJPEG);
    p.Thumb = std::move(rd.thumbJPEG);
    return p;
  }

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
