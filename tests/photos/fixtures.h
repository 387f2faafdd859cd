// Photo fixtures made in code: rasters, JPEG/PNG/WebP files written with the real libraries,
// and EXIF blocks written byte by byte. Used by the tests, the fuzz seeds and the benchmark.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include <jpeglib.h>
#include <lcms2.h>
#include <spng.h>
#include <webp/encode.h>

#include "photos/image.h"

namespace bv::fixtures {

using Bytes = std::vector<uint8_t>;

// ---- rasters

inline Image solidImage(int w, int h, uint8_t r, uint8_t g, uint8_t b, uint8_t a = 255) {
  Image img(w, h);
  for (size_t i = 0; i < img.pix.size(); i += 4) {
    img.pix[i] = r, img.pix[i + 1] = g, img.pix[i + 2] = b, img.pix[i + 3] = a;
  }
  return img;
}

// Every byte (alpha too) from a seeded generator.
inline Image noiseImage(int w, int h, uint32_t seed, bool opaque = true) {
  Image img(w, h);
  std::mt19937 rng(seed);
  // Alpha is drawn as well and overwritten afterwards, so for one seed the opaque and the
  // transparent image have the same colours.
  for (size_t i = 0; i < img.pix.size(); ++i) img.pix[i] = uint8_t(rng());
  if (opaque)
    for (size_t i = 3; i < img.pix.size(); i += 4) img.pix[i] = 255;
  return img;
}

// Photo-like content: smooth gradients, hard-edged discs and bands, and fine grain.
inline Image photoImage(int w, int h, uint32_t seed, int grain = 24) {
  // Works line by line: the gradients and the lattice go into an integer buffer, the discs are
  // blended over it, and grain is added as the line is written out as bytes. The same arguments
  // give the same image, though only within one standard library, since the results of
  // uniform_real_distribution are not fixed by the standard.
  Image img(w, h);
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> unit(0, 1);
  struct Disc {
    double x, y, r;
    int c[3];
  };
  std::vector<Disc> discs;
  // The centres lie within the image and the radii between 3 and 15 percent of its longer side.
  // The braces make the random draws run left to right, so their order is fixed.
  for (int i = 0; i < 12; ++i)
    discs.push_back({unit(rng) * w,
                     unit(rng) * h,
                     (0.03 + unit(rng) * 0.12) * std::max(w, h),
                     {int(rng() % 256), int(rng() % 256), int(rng() % 256)}});
  // The + 1 keeps seed 0 from giving a state of 0, which the xorshift below could never leave.
  uint32_t state = seed * 2654435761u + 1;
  const size_t width = size_t(w);
  std::vector<int> line(width * 3), red(width), cell(width);
  std::vector<double> across(width);
  // What depends on x alone is worked out once here, not again for each line.
  for (int x = 0; x < w; ++x)
    red[x] = 40 + 170 * x / w, cell[x] = x / 97, across[x] = 150.0 * x / w;
  for (int y = 0; y < h; ++y) {
    const int gy = 60 + 120 * y / h, cellY = y / 61;
    const double down = double(y) / h;
    for (int x = 0; x < w; ++x) {
      int* c = &line[size_t(x) * 3];
      c[0] = red[x];
      // Cells are 97 by 61 pixels, and those whose column and row add up to a multiple of 7 are
      // inverted: a gy of 60 turns into 195.
      c[1] = (cell[x] + cellY) % 7 == 0 ? 255 - gy : gy;  // a lattice of hard edges
      c[2] = 200 - int(across[x] * down);
    }
    for (const Disc& d : discs) {
      double dy = y - d.y;
      // The line misses this disc; going on would take the square root of a negative number.
      if (dy * dy >= d.r * d.r) continue;
      double half = std::sqrt(d.r * d.r - dy * dy);
      // Clipped to the image. A disc wholly off to one side gives x0 >= x1 and an empty loop.
      int x0 = std::max(0, int(d.x - half)), x1 = std::min(w, int(d.x + half));
      // Three parts disc to one part background, so that some of the gradient shows through: 100
      // under a disc of 200 becomes (100 + 600) / 4 = 175.
      for (int x = x0; x < x1; ++x)
        for (int k = 0; k < 3; ++k)
          line[size_t(x) * 3 + k] = (line[size_t(x) * 3 + k] + d.c[k] * 3) / 4;
    }
    uint8_t* row = img.row(y);
    const uint32_t span = uint32_t(2 * grain + 1);
    for (int x = 0; x < w; ++x) {
      // One xorshift step for each pixel; its low 30 bits serve the three channels, ten bits each.
      state ^= state << 13, state ^= state >> 17, state ^= state << 5;
      for (int k = 0; k < 3; ++k) {
        // Scales ten bits to the range from -grain to grain without a division. With a grain of 24
        // the span is 49, so 0 gives -24 and 1023 gives (1023 * 49 >> 10) - 24 = 24.
        int noise = int((((state >> (k * 10)) & 1023) * span) >> 10) - grain;
        row[x * 4 + k] = uint8_t(std::clamp(line[size_t(x) * 3 + k] + noise, 0, 255));
      }
      row[x * 4 + 3] = 255;
    }
  }
  return img;
}

// Grey with a red block in the top-left quarter corner, to see where that corner lands.
inline Image cornerImage(int w, int h) {
  Image img = solidImage(w, h, 128, 128, 128);
  // The quarters round down, so an image less than 4 pixels wide or high gets no block.
  for (int y = 0; y < h / 4; ++y)
    for (int x = 0; x < w / 4; ++x) {
      uint8_t* p = img.row(y) + x * 4;
      p[0] = 255, p[1] = 0, p[2] = 0;
    }
  return img;
}

// ---- files

struct JPEGOptions {
  int quality = 90;
  bool progressive = false;
  bool grey = false;
  bool cmyk = false;  // Adobe-style inverted CMYK
};

// A JPEG of w×h: setup sets the colour spaces and options after the defaults; fill(y, row)
// writes row y of `components` bytes a pixel.
template <class Setup, class Fill>
Bytes compressJPEG(int w, int h, int components, J_COLOR_SPACE in, Setup setup, Fill fill) {
  // The standard error handler set here ends the process when libjpeg reports an error, so callers
  // have no failure to check for.
  jpeg_compress_struct c;
  jpeg_error_mgr err;
  c.err = jpeg_std_error(&err);
  jpeg_create_compress(&c);
  // Starting from null and 0 makes libjpeg allocate the buffer itself and grow it as needed; it
  // belongs to this function and is freed below, once the bytes are copied out.
  unsigned char* buf = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&c, &buf, &size);
  c.image_width = JDIMENSION(w);
  c.image_height = JDIMENSION(h);
  c.input_components = components;
  c.in_color_space = in;
  // Derives the file's colour space from in_color_space, which therefore has to be set before. It
  // also resets quality and the other options, so setup has to come after.
  jpeg_set_defaults(&c);
  setup(c);
  jpeg_start_compress(&c, TRUE);
  std::vector<uint8_t> row(size_t(w) * size_t(components));
  // jpeg_write_scanlines moves next_scanline on, which ends the loop.
  while (c.next_scanline < c.image_height) {
    fill(int(c.next_scanline), row.data());
    JSAMPROW r = row.data();
    jpeg_write_scanlines(&c, &r, 1);
  }
  jpeg_finish_compress(&c);
  jpeg_destroy_compress(&c);
  Bytes out(buf, buf + size);
  std::free(buf);
  return out;
}

inline Bytes makeJPEG(const Image& img, JPEGOptions opt = {}) {
  auto setup = [&](jpeg_compress_struct& c) {
    if (opt.cmyk) jpeg_set_colorspace(&c, JCS_YCCK);
    jpeg_set_quality(&c, opt.quality, TRUE);
    if (opt.progressive) jpeg_simple_progression(&c);
  };
  auto fill = [&](int y, uint8_t* row) {
    const uint8_t* src = img.row(y);
    for (int x = 0; x < img.width; ++x) {
      const uint8_t* p = src + x * 4;
      // Grey takes the red channel alone and does no weighting, so the source should be grey
      // already.
      if (opt.grey)
        row[x] = p[0];
      else if (opt.cmyk) {  // inverted: 255 is no ink; K = 255 keeps the colour as it is
        row[x * 4] = p[0], row[x * 4 + 1] = p[1], row[x * 4 + 2] = p[2], row[x * 4 + 3] = 255;
      } else
        std::memcpy(&row[x * 4], p, 4);
    }
  };
  // JCS_EXT_RGBA, an extension of libjpeg-turbo, takes the pixels as they are and skips the alpha
  // byte.
  return compressJPEG(img.width, img.height, opt.grey ? 1 : 4,
                      opt.grey   ? JCS_GRAYSCALE
                      : opt.cmyk ? JCS_CMYK
                                 : JCS_EXT_RGBA,
                      setup, fill);
}

// One JPEG segment: 0xFF, marker, big-endian length, payload.
inline Bytes segment(uint8_t marker, const Bytes& payload) {
  // The length counts its own two bytes but not the marker: a payload of 14 is written as 16. Only
  // 16 bits are stored, so a payload may have at most 65533 bytes.
  size_t len = payload.size() + 2;
  Bytes s = {0xFF, marker, uint8_t(len >> 8), uint8_t(len)};
  s.insert(s.end(), payload.begin(), payload.end());
  return s;
}

inline Bytes exifSegment(const Bytes& tiff) {
  // Offsets inside the TIFF block count from its own first byte, after these six, so the same
  // block also works on its own.
  Bytes p = {'E', 'x', 'i', 'f', 0, 0};
  p.insert(p.end(), tiff.begin(), tiff.end());
  return segment(0xE1, p);
}

// The file with the given segments placed right after its start-of-image marker.
inline Bytes withSegments(const Bytes& jpeg, const std::vector<Bytes>& segments) {
  // The marker takes two bytes; putting the segments straight after it places them ahead of those
  // the encoder wrote.
  Bytes out(jpeg.begin(), jpeg.begin() + 2);
  for (const Bytes& s : segments) out.insert(out.end(), s.begin(), s.end());
  out.insert(out.end(), jpeg.begin() + 2, jpeg.end());
  return out;
}

// A TIFF structure: IFD0 at offset 8, then the Exif directory (pointed to from IFD0 when it
// has entries), then the texts that entries refer to.
class TIFFBuilder {
 public:
  explicit TIFFBuilder(bool bigEndian) : be_(bigEndian) {}

  // Entries are kept in the order of the calls, neither sorted nor checked nor merged, which lets
  // a test write duplicates and impossible values.
  TIFFBuilder& ifd0(uint16_t tag, uint16_t type, uint32_t count, uint32_t value) {
    ifd0_.push_back({tag, type, count, value, false, -1});
    return *this;
  }
  TIFFBuilder& ifd0Short(uint16_t tag, uint16_t value) {
    ifd0_.push_back({tag, 3, 1, value, true, -1});
    return *this;
  }
  TIFFBuilder& orientation(uint16_t v) { return ifd0Short(274, v); }
  TIFFBuilder& exif(uint16_t tag, uint16_t type, uint32_t count, uint32_t value) {
    exif_.push_back({tag, type, count, value, false, -1});
    return *this;
  }
  TIFFBuilder& exifShort(uint16_t tag, uint16_t value) {
    exif_.push_back({tag, 3, 1, value, true, -1});
    return *this;
  }
  // An Exif entry whose value field points at text (stored after the directories).
  TIFFBuilder& exifText(uint16_t tag, uint16_t type, uint32_t count, const std::string& text) {
    // The offset of the text is not known until all entries are in, so the entry keeps the index
    // of the text and build fills in the rest. The count is the caller's and may disagree with the
    // text.
    exif_.push_back({tag, type, count, 0, false, int(texts_.size())});
    texts_.push_back(text);
    return *this;
  }
  TIFFBuilder& taken(const std::string& text) {
    // The count includes the closing NUL, so the usual 19 characters give 20.
    return exifText(36867, 2, uint32_t(text.size() + 1), text);
  }
  // An interoperability directory with this index ("R03", "R98"), pointed to from the Exif
  // directory and stored after the texts.
  TIFFBuilder& interopIndex(const std::string& index) {
    interop_ = index;
    return *this;
  }

  // Lays the block out first and writes it second, as entries hold offsets of things that come
  // later. It works on copies of the entry lists, so the builder stays as it was and can build
  // again.
  Bytes build() const {
    std::vector<Entry> ifd0 = ifd0_, exif = exif_;
    // Added before the sizes are worked out; with no other Exif entry, this one alone brings the
    // Exif directory into being.
    if (interop_) exif.push_back({0xA005, 4, 1, 0, false, -2});
    // A directory takes 2 bytes for its count, 12 for each entry and 4 for the next offset, and
    // the pointer to the Exif directory is counted before it is added. With one orientation and
    // one capture time, IFD0 takes 2 + 24 + 4 = 30 bytes, the Exif directory starts at 38, and the
    // text at 38 + 18 = 56.
    uint32_t ifd0Size = uint32_t(2 + 12 * (ifd0.size() + (exif.empty() ? 0 : 1)) + 4);
    uint32_t exifAt = 8 + ifd0Size;
    if (!exif.empty()) ifd0.push_back({34665, 4, 1, exifAt, false, -1});
    uint32_t textAt = exifAt + (exif.empty() ? 0 : uint32_t(2 + 12 * exif.size() + 4));
    std::vector<uint32_t> textOffsets;
    for (const std::string& t : texts_) {
      textOffsets.push_back(textAt);
      textAt += uint32_t(t.size() + 1);
    }
    const uint32_t interopAt = textAt;
    // Only now is the end of the texts known, which is where the interoperability directory goes.
    // Resetting the marker to -1 makes writeDir write the value itself.
    for (Entry& e : exif)
      if (e.text == -2) e.value = interopAt, e.text = -1;
    Bytes out;
    out.insert(out.end(), {uint8_t(be_ ? 'M' : 'I'), uint8_t(be_ ? 'M' : 'I')});
    put16(out, 42);
    put32(out, 8);
    // The order of writing must match the offsets worked out above: IFD0, Exif directory, texts,
    // interoperability directory.
    writeDir(out, ifd0, textOffsets);
    if (!exif.empty()) writeDir(out, exif, textOffsets);
    for (const std::string& t : texts_) {
      out.insert(out.end(), t.begin(), t.end());
      out.push_back(0);
    }
    if (interop_) {  // one entry: the index as ASCII, inside the entry when it fits
      const std::string& idx = *interop_;
      put16(out, 1);
      put16(out, 0x0001);
      put16(out, 2);
      put32(out, uint32_t(idx.size() + 1));
      Bytes value(idx.begin(), idx.end());
      // Pads or cuts to the four bytes of the value field, while the count keeps the full length:
      // "R03x" is written whole, but with a count of 5 for a NUL that is not there.
      value.resize(4, 0);
      out.insert(out.end(), value.begin(), value.begin() + 4);
      put32(out, 0);
    }
    return out;
  }

 private:
  struct Entry {
    uint16_t tag, type;
    uint32_t count, value;
    // Whether the value is a 16-bit one, which has its own place within the four-byte field.
    bool isShort;
    // An index into texts_ when 0 or more; -1 when value is written as it stands, and -2 while it
    // waits for the offset of the interoperability directory.
    int text;
  };
  void put16(Bytes& b, uint16_t v) const {
    if (be_)
      b.insert(b.end(), {uint8_t(v >> 8), uint8_t(v)});
    else
      b.insert(b.end(), {uint8_t(v), uint8_t(v >> 8)});
  }
  void put32(Bytes& b, uint32_t v) const {
    if (be_)
      b.insert(b.end(), {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)});
    else
      b.insert(b.end(), {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)});
  }
  void writeDir(Bytes& out, const std::vector<Entry>& entries,
                const std::vector<uint32_t>& textOffsets) const {
    put16(out, uint16_t(entries.size()));
    for (const Entry& e : entries) {
      put16(out, e.tag);
      put16(out, e.type);
      put32(out, e.count);
      if (e.isShort) {
        // A short sits in the first two bytes of the field in either byte order. Written as 32
        // bits, a big-endian 6 would come out as 00 00 00 06 instead of 00 06 00 00.
        put16(out, uint16_t(e.value));
        put16(out, 0);
      } else {
        put32(out, e.text >= 0 ? textOffsets[size_t(e.text)] : e.value);
      }
    }
    put32(out, 0);  // no next directory
  }

  bool be_;
  std::vector<Entry> ifd0_, exif_;
  std::vector<std::string> texts_;
  std::optional<std::string> interop_;
};

enum class PNGKind { rgba, rgb, grey, greyAlpha, palette, rgba16 };

struct PNGOptions {
  PNGKind kind = PNGKind::rgba;
  bool interlaced = false;
  std::optional<Bytes> exif;  // an eXIf chunk
  size_t zText = 0;           // bytes of a compressed text chunk (repeated letters)
  std::optional<Bytes> icc;   // an iCCP chunk
};

// Options come in by value because libspng's structs want pointers to writable data; the copy in
// opt and the comment string below both last until the encoding is done.
inline Bytes makePNG(const Image& img, PNGOptions opt = {}) {
  spng_ctx* ctx = spng_ctx_new(SPNG_CTX_ENCODER);
  spng_set_option(ctx, SPNG_ENCODE_TO_BUFFER, 1);
  spng_set_option(ctx, SPNG_IMG_COMPRESSION_LEVEL, 1);  // fixtures need not be small
  spng_set_option(ctx, SPNG_FILTER_CHOICE, SPNG_FILTER_CHOICE_SUB);
  spng_ihdr ihdr{};
  ihdr.width = uint32_t(img.width);
  ihdr.height = uint32_t(img.height);
  ihdr.bit_depth = opt.kind == PNGKind::rgba16 ? 16 : 8;
  ihdr.interlace_method = opt.interlaced ? 1 : 0;
  Bytes raw;
  spng_plte plte{};
  spng_trns trns{};
  const size_t n = size_t(img.width) * size_t(img.height);
  switch (opt.kind) {
    case PNGKind::rgba:
      ihdr.color_type = SPNG_COLOR_TYPE_TRUECOLOR_ALPHA;
      raw = img.pix;
      break;
    case PNGKind::rgb:
      ihdr.color_type = SPNG_COLOR_TYPE_TRUECOLOR;
      // The end pointer is that of the alpha byte, so exactly red, green and blue are copied.
      for (size_t i = 0; i < n; ++i) raw.insert(raw.end(), &img.pix[i * 4], &img.pix[i * 4 + 3]);
      break;
    case PNGKind::grey:
      ihdr.color_type = SPNG_COLOR_TYPE_GRAYSCALE;
      for (size_t i = 0; i < n; ++i) raw.push_back(img.pix[i * 4]);
      break;
    case PNGKind::greyAlpha:
      ihdr.color_type = SPNG_COLOR_TYPE_GRAYSCALE_ALPHA;
      for (size_t i = 0; i < n; ++i) raw.insert(raw.end(), {img.pix[i * 4], img.pix[i * 4 + 3]});
      break;
    case PNGKind::rgba16:
      ihdr.color_type = SPNG_COLOR_TYPE_TRUECOLOR_ALPHA;
      for (size_t i = 0; i < n * 4; ++i) {
        uint16_t v = uint16_t(img.pix[i] * 257 + (i % 7));  // low byte not a copy of the high
        raw.resize(raw.size() + 2);
        // The sample is stored in the host's byte order, which is what SPNG_FMT_PNG stands for.
        std::memcpy(&raw[raw.size() - 2], &v, 2);
      }
      break;
    case PNGKind::palette: {
      ihdr.color_type = SPNG_COLOR_TYPE_INDEXED;
      for (size_t i = 0; i < n; ++i) {
        const uint8_t* p = &img.pix[i * 4];
        uint32_t k = 0;
        // A linear search over the colours found so far. Alpha is part of the match, so one colour
        // with two alphas takes two entries; a pixel that matches none gets the next free index.
        while (k < plte.n_entries &&
               !(plte.entries[k].red == p[0] && plte.entries[k].green == p[1] &&
                 plte.entries[k].blue == p[2] && trns.type3_alpha[k] == p[3]))
          ++k;
        if (k == plte.n_entries) {
          // An index is one byte, so a 257th colour cannot be stored.
          if (k == 256) throw std::runtime_error("more than 256 colours");
          plte.entries[k] = {p[0], p[1], p[2], 255};
          trns.type3_alpha[k] = p[3];
          ++plte.n_entries;
        }
        raw.push_back(uint8_t(k));
      }
      // Gives an alpha for each palette entry, the opaque ones included.
      trns.n_type3_entries = plte.n_entries;
      break;
    }
  }
  spng_set_ihdr(ctx, &ihdr);
  if (opt.kind == PNGKind::palette) {
    spng_set_plte(ctx, &plte);
    spng_set_trns(ctx, &trns);
  }
  if (opt.exif) {
    spng_exif ex{opt.exif->size(), reinterpret_cast<char*>(opt.exif->data())};
    spng_set_exif(ctx, &ex);
  }
  spng_iccp iccp{};
  if (opt.icc) {
    std::strcpy(iccp.profile_name, "Photo");
    iccp.profile_len = opt.icc->size();
    iccp.profile = reinterpret_cast<char*>(opt.icc->data());
    spng_set_iccp(ctx, &iccp);
  }
  std::string comment(opt.zText, 'a');
  spng_text text{};
  // Repeated letters shrink to almost nothing, so a large zText makes a small file with a chunk
  // that inflates to that many bytes.
  if (opt.zText) {
    std::strcpy(text.keyword, "Comment");
    text.type = SPNG_ZTXT;
    text.length = comment.size();
    text.text = comment.data();
    spng_set_option(ctx, SPNG_TEXT_COMPRESSION_LEVEL, 1);
    spng_set_text(ctx, &text, 1);
  }
  // The size of raw has to match the header's dimensions, colour type and bit depth exactly, or
  // libspng refuses to encode.
  int r = spng_encode_image(ctx, raw.data(), raw.size(), SPNG_FMT_PNG, SPNG_ENCODE_FINALIZE);
  if (r) throw std::runtime_error(std::string("png encode: ") + spng_strerror(r));
  size_t len = 0;
  int err = 0;
  // The buffer passes to the caller here, hence the free once it is copied.
  auto* buf = static_cast<uint8_t*>(spng_get_png_buffer(ctx, &len, &err));
  Bytes out(buf, buf + len);
  std::free(buf);
  spng_ctx_free(ctx);
  return out;
}

inline Bytes makeWebP(const Image& img, bool lossless, float quality = 85) {
  WebPConfig config;
  WebPConfigInit(&config);
  config.lossless = lossless;
  // In lossless mode quality sets the effort and not the loss, so 0 is simply the quickest.
  config.quality = lossless ? 0 : quality;
  config.method = 0;  // fastest
  WebPPicture pic;
  WebPPictureInit(&pic);
  // Has to be set before the import: it keeps the pixels as ARGB, where the default would turn
  // them into YUV and lose detail before a lossless encode.
  pic.use_argb = lossless;
  pic.width = img.width;
  pic.height = img.height;
  WebPMemoryWriter writer;
  WebPMemoryWriterInit(&writer);
  pic.writer = WebPMemoryWrite;
  pic.custom_ptr = &writer;
  bool ok =
      WebPPictureImportRGBA(&pic, img.pix.data(), int(img.stride())) && WebPEncode(&config, &pic);
  WebPPictureFree(&pic);
  Bytes out(writer.mem, writer.mem + writer.size);
  WebPMemoryWriterClear(&writer);
  // Thrown only after the picture and the writer have been released.
  if (!ok) throw std::runtime_error("webp encode failed");
  return out;
}

// Overwrites n bytes that must already exist, lowest first: a width of 512, stored as 511 in three
// bytes, becomes FF 01 00.
inline void putLE(Bytes& b, size_t at, uint32_t v, int n) {
  for (int i = 0; i < n; ++i) b[at + size_t(i)] = uint8_t(v >> (8 * i));
}

// The WebP file in the extended format with an EXIF chunk holding tiff.
inline Bytes withWebPExif(const Bytes& webp, const Bytes& tiff, int w, int h) {
  // The first 12 bytes are RIFF, the file size and WEBP; the chunks start after them.
  Bytes out(webp.begin(), webp.begin() + 12);
  if (std::memcmp(&webp[12], "VP8X", 4) == 0) {
    out.insert(out.end(), webp.begin() + 12, webp.end());
    // The flags of the VP8X chunk follow its 8-byte header, at 12 + 8 = 20, and 0x08 announces
    // EXIF. The size already in the chunk stays, so w and h are not used here.
    out[20] |= 0x08;
  } else {
    // An 8-byte chunk header and 10 bytes of content: flags, three reserved bytes, then width and
    // height less one in three bytes each.
    Bytes vp8x = {'V', 'P', '8', 'X', 10, 0, 0, 0, 0x08, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    putLE(vp8x, 12, uint32_t(w - 1), 3);
    putLE(vp8x, 15, uint32_t(h - 1), 3);
    out.insert(out.end(), vp8x.begin(), vp8x.end());
    out.insert(out.end(), webp.begin() + 12, webp.end());
  }
  Bytes chunk = {'E', 'X', 'I', 'F', 0, 0, 0, 0};
  putLE(chunk, 4, uint32_t(tiff.size()), 4);
  chunk.insert(chunk.end(), tiff.begin(), tiff.end());
  // Chunks are padded to an even length, and the pad byte is not counted in the chunk's own size.
  if (tiff.size() % 2) chunk.push_back(0);
  out.insert(out.end(), chunk.begin(), chunk.end());
  // The RIFF size leaves out the first 8 bytes and has to be written last, when the length is
  // final.
  putLE(out, 4, uint32_t(out.size() - 8), 4);
  return out;
}

// The WebP file in the extended format with an ICCP chunk holding icc.
inline Bytes withWebPICC(const Bytes& webp, const Bytes& icc, int w, int h) {
  Bytes out(webp.begin(), webp.begin() + 12);
  Bytes vp8x = {'V', 'P', '8', 'X', 10, 0, 0, 0, 0x20, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  const bool extended = std::memcmp(&webp[12], "VP8X", 4) == 0;
  // Takes over an existing VP8X chunk, 18 bytes from offset 12, so that its other flags survive.
  if (extended) std::copy(webp.begin() + 12, webp.begin() + 30, vp8x.begin()), vp8x[8] |= 0x20;
  putLE(vp8x, 12, uint32_t(w - 1), 3);
  putLE(vp8x, 15, uint32_t(h - 1), 3);
  out.insert(out.end(), vp8x.begin(), vp8x.end());
  Bytes chunk = {'I', 'C', 'C', 'P', 0, 0, 0, 0};
  putLE(chunk, 4, uint32_t(icc.size()), 4);
  chunk.insert(chunk.end(), icc.begin(), icc.end());
  if (icc.size() % 2) chunk.push_back(0);
  // The profile has to come between VP8X and the image data, unlike EXIF, which goes after the
  // image; hence the file is put together anew here and not just extended.
  out.insert(out.end(), chunk.begin(), chunk.end());
  out.insert(out.end(), webp.begin() + (extended ? 30 : 12), webp.end());
  putLE(out, 4, uint32_t(out.size() - 8), 4);
  return out;
}

// ---- colour

// The ICC profile as APP2 segments of at most chunk bytes each, numbered from 1.
inline std::vector<Bytes> iccSegments(const Bytes& icc, size_t chunk = 65519) {
  std::vector<Bytes> segs;
  // Rounds up, so an empty profile gives no segments at all. Number and total are one byte each,
  // which allows at most 255 chunks. The default chunk size is the most that fits: 65535 less 2
  // bytes of length and 14 of header.
  const size_t count = (icc.size() + chunk - 1) / chunk;
  for (size_t i = 0; i < count; ++i) {
    Bytes p = {'I',           'C', 'C', '_', 'P', 'R', 'O', 'F', 'I', 'L', 'E', 0, uint8_t(i + 1),
               uint8_t(count)};
    size_t from = i * chunk, to = std::min(icc.size(), from + chunk);
    p.insert(p.end(), icc.begin() + long(from), icc.begin() + long(to));
    segs.push_back(segment(0xE2, p));
  }
  return segs;
}

// Asks for the size first, then saves into a buffer of that size. It also closes the profile, so
// the handle must not be used afterwards.
inline Bytes saveProfile(cmsHPROFILE p) {
  cmsUInt32Number size = 0;
  cmsSaveProfileToMem(p, nullptr, &size);
  Bytes out(size);
  cmsSaveProfileToMem(p, out.data(), &size);
  cmsCloseProfile(p);
  return out;
}

// An RGB profile from primaries (x, y of red, green, blue), D65 white and one tone curve.
inline Bytes rgbProfile(const double (&xy)[6], cmsToneCurve* curve) {
  const cmsCIExyY white = {0.3127, 0.3290, 1.0};
  const cmsCIExyYTRIPLE primaries = {{xy[0], xy[1], 1.0}, {xy[2], xy[3], 1.0}, {xy[4], xy[5], 1.0}};
  // One curve serves all three channels and is therefore freed once. The function takes it over,
  // which lets callers build it right in the call.
  cmsToneCurve* curves[3] = {curve, curve, curve};
  Bytes out = saveProfile(cmsCreateRGBProfile(&white, &primaries, curves));
  cmsFreeToneCurve(curve);
  return out;
}

// Display P3: the P3 primaries with D65 white and the sRGB tone curve.
inline Bytes displayP3Profile() {
  // The parameters are those of Little CMS's curve type 4, in the order g, a, b, c, d: (a * x + b)
  // to the power g from d upwards, and c * x below it.
  const double srgbCurve[5] = {2.4, 1 / 1.055, 0.055 / 1.055, 1 / 12.92, 0.04045};
  return rgbProfile({0.680, 0.320, 0.265, 0.690, 0.150, 0.060},
                    cmsBuildParametricToneCurve(nullptr, 4, srgbCurve));
}

inline Bytes adobeRGBProfile() {
  return rgbProfile({0.64, 0.33, 0.21, 0.71, 0.15, 0.06}, cmsBuildGamma(nullptr, 563.0 / 256.0));
}

// sRGB as many files carry it: the sRGB primaries and its curve as a table of 1024 entries.
inline Bytes sRGBProfile() {
  std::vector<cmsUInt16Number> table(1024);
  for (size_t i = 0; i < table.size(); ++i) {
    // Dividing by 1023 makes the last entry exactly 1, stored as 65535.
    double v = double(i) / double(table.size() - 1);
    v = v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
    table[i] = cmsUInt16Number(std::lround(v * 65535));
  }
  return rgbProfile(
      {0.64, 0.33, 0.30, 0.60, 0.15, 0.06},
      cmsBuildTabulatedToneCurve16(nullptr, cmsUInt32Number(table.size()), table.data()));
}

// A printer's CMYK profile in miniature: ink (0 none) to Lab through a 9-point table that
// takes each ink away from white, the black ink a little warm.
inline Bytes cmykProfile() {
  cmsHPROFILE p = cmsCreateProfilePlaceholder(nullptr);
  // From version 4 on, Little CMS writes the table in the tag type made of curves, table and
  // curves, which the stages below are arranged for.
  cmsSetProfileVersion(p, 4.3);
  cmsSetDeviceClass(p, cmsSigOutputClass);
  cmsSetColorSpace(p, cmsSigCmykData);
  cmsSetPCS(p, cmsSigLabData);
  cmsHPROFILE srgb = cmsCreate_sRGBProfile();
  cmsHPROFILE lab = cmsCreateLab4Profile(nullptr);
  // Used only while the table is sampled, to turn the ink model's RGB into Lab; the sampler
  // receives it as its last argument.
  cmsHTRANSFORM toLab =
      cmsCreateTransform(srgb, TYPE_RGB_DBL, lab, TYPE_Lab_DBL, INTENT_RELATIVE_COLORIMETRIC, 0);
  cmsPipeline* a2b = cmsPipelineAlloc(nullptr, 4, 3);
  // Nine points for each of four inks make 6561 nodes of three values each. No values are passed
  // in, as the sampler fills them next.
  cmsStage* clut = cmsStageAllocCLut16bit(nullptr, 9, 4, 3, nullptr);
  cmsStageSampleCLut16bit(
      clut,
      [](const cmsUInt16Number in[], cmsUInt16Number out[], void* t) -> cmsInt32Number {
        double ink[4];
        for (int i = 0; i < 4; ++i) ink[i] = in[i] / 65535.0;
        const double k = 1 - ink[3];
        // The factors 0.98 and 0.95 apply at any amount of ink: bare paper gives 1, 0.98, 0.95,
        // half black gives 0.5, 0.49, 0.475, and full black gives 0 throughout.
        double rgb[3] = {(1 - ink[0]) * k, (1 - ink[1]) * k * 0.98, (1 - ink[2]) * k * 0.95};
        cmsCIELab l;
        cmsDoTransform(t, rgb, &l, 1);
        cmsFloat2LabEncoded(out, &l);
        // Tells Little CMS to carry on with the next node; 0 would stop the sampling.
        return TRUE;
      },
      toLab, 0);
  // The A curves, the table and the B curves: the shape of the tag's type.
  cmsPipelineInsertStage(a2b, cmsAT_END, cmsStageAllocToneCurves(nullptr, 4, nullptr));
  // The pipeline owns its stages from here on, so the table is released with a2b and not by
  // itself.
  cmsPipelineInsertStage(a2b, cmsAT_END, clut);
  cmsPipelineInsertStage(a2b, cmsAT_END, cmsStageAllocToneCurves(nullptr, 3, nullptr));
  cmsWriteTag(p, cmsSigAToB0Tag, a2b);
  cmsPipelineFree(a2b);
  cmsDeleteTransform(toLab);
  cmsCloseProfile(srgb);
  cmsCloseProfile(lab);
  cmsMLU* desc = cmsMLUalloc(nullptr, 1);
  cmsMLUsetASCII(desc, "en", "US", "Test CMYK");
  cmsWriteTag(p, cmsSigProfileDescriptionTag, desc);
  cmsMLUfree(desc);
  cmsWriteTag(p, cmsSigMediaWhitePointTag, cmsD50_XYZ());
  return saveProfile(p);
}

// What Little CMS makes of these pixels (RGB, or CMYK ink with 0 for none) in sRGB, with
// the perceptual intent and black-point compensation.
inline Bytes lcmsToSRGB(const Bytes& icc, const Bytes& pixels, bool cmyk) {
  cmsHPROFILE from = cmsOpenProfileFromMem(icc.data(), cmsUInt32Number(icc.size()));
  cmsHPROFILE srgb = cmsCreate_sRGBProfile();
  cmsHTRANSFORM t = cmsCreateTransform(from, cmyk ? TYPE_CMYK_8 : TYPE_RGB_8, srgb, TYPE_RGB_8,
                                       INTENT_PERCEPTUAL, cmsFLAGS_BLACKPOINTCOMPENSATION);
  // Counts whole pixels; the output has three bytes for each, whichever kind came in.
  const size_t n = pixels.size() / (cmyk ? 4 : 3);
  Bytes out(n * 3);
  cmsDoTransform(t, pixels.data(), out.data(), cmsUInt32Number(n));
  cmsDeleteTransform(t);
  cmsCloseProfile(from);
  cmsCloseProfile(srgb);
  return out;
}

// A JPEG of CMYK ink (the image's four channels, 0 for no ink): Adobe's inverted bytes with
// its marker, or the bytes as they are without one.
inline Bytes makeCMYKJPEG(const Image& ink, bool adobe) {
  auto setup = [&](jpeg_compress_struct& c) {
    jpeg_set_colorspace(&c, adobe ? JCS_YCCK : JCS_CMYK);
    // Has to follow jpeg_set_colorspace, which switches the marker on for both of these colour
    // spaces.
    c.write_Adobe_marker = adobe;
    jpeg_set_quality(&c, 95, TRUE);
  };
  auto fill = [&](int y, uint8_t* row) {
    const uint8_t* src = ink.row(y);
    // Inverting turns an ink of 20 into 235. The stride covers four bytes for each pixel, as does
    // the row being filled.
    for (size_t i = 0; i < ink.stride(); ++i) row[i] = adobe ? uint8_t(255 - src[i]) : src[i];
  };
  return compressJPEG(ink.width, ink.height, 4, JCS_CMYK, setup, fill);
}

// ---- reading results back

inline Image decodeJPEGBytes(const Bytes& jpeg) {
  jpeg_decompress_struct c;
  jpeg_error_mgr err;
  c.err = jpeg_std_error(&err);
  jpeg_create_decompress(&c);
  jpeg_mem_src(&c, jpeg.data(), static_cast<unsigned long>(jpeg.size()));
  jpeg_read_header(&c, TRUE);
  // Asks for the four-byte layout of Image, so libjpeg can write straight into its rows. This
  // suits grey and colour JPEGs; libjpeg does not turn CMYK into RGB.
  c.out_color_space = JCS_EXT_RGBA;
  jpeg_start_decompress(&c);
  Image img(int(c.output_width), int(c.output_height));
  while (c.output_scanline < c.output_height) {
    JSAMPROW r = img.row(int(c.output_scanline));
    jpeg_read_scanlines(&c, &r, 1);
  }
  jpeg_finish_decompress(&c);
  jpeg_destroy_decompress(&c);
  return img;
}

// Markers of the segments before the first scan.
inline std::vector<uint8_t> jpegMarkers(const Bytes& jpeg) {
  std::vector<uint8_t> markers;
  // Starts after the two-byte start-of-image marker, so that one is not in the list.
  size_t pos = 2;
  while (pos + 4 <= jpeg.size() && jpeg[pos] == 0xFF) {
    markers.push_back(jpeg[pos + 1]);
    // The scan's marker is still recorded, but the compressed data after it is not made of
    // segments and cannot be walked this way.
    if (jpeg[pos + 1] == 0xDA) break;
    // The length includes its own two bytes, so only the marker's two are added: a length of 67
    // moves on by 69.
    pos += 2 + (size_t(jpeg[pos + 2]) << 8 | jpeg[pos + 3]);
  }
  return markers;
}

// ---- files on disk

class TempDir {
 public:
  TempDir() {
    // Two random numbers in the name keep tests that run at the same time out of each other's
    // directories.
    std::random_device rd;
    path_ = std::filesystem::temp_directory_path() /
            ("bv-photos-" + std::to_string(rd()) + std::to_string(rd()));
    std::filesystem::create_directories(path_);
  }
  ~TempDir() {
    std::error_code ec;
    // The overload with an error code does not throw for a file that cannot be removed, which
    // matters in a destructor.
    std::filesystem::remove_all(path_, ec);
  }
  // A copy would remove the directory while the other object still uses it.
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  std::string file(const std::string& name, const Bytes& data) const {
    std::string p = (path_ / name).string();
    // The stream is a temporary and closes at the end of the statement, so the file is complete
    // when its path is returned. An existing file of that name is replaced.
    std::ofstream(p, std::ios::binary)
        .write(reinterpret_cast<const char*>(data.data()), std::streamsize(data.size()));
    return p;
  }
  // Only forms the path; nothing is created there.
  std::string path(const std::string& name) const { return (path_ / name).string(); }

 private:
  std::filesystem::path path_;
};

}  // namespace bv::fixtures
