// PNG through libspng: non-interlaced images row by row, interlaced ones whole.
#include <memory>
#include <vector>

#include <spng.h>

#include "photos/codecs/decode.h"

namespace bv {
namespace {

struct ContextFree {
  void operator()(spng_ctx* c) const { spng_ctx_free(c); }
};

int readFile(spng_ctx*, void* user, void* dest, size_t length) {
  auto* file = static_cast<PhotoFile*>(user);
  return file->read(dest, length) == length ? 0 : SPNG_IO_EOF;
}

Error spngError(int code) { return Error(spng_strerror(code)); }

// What libspng may hold of ancillary chunks (text, profiles), counted after decompression:
// real photos carry well under a megabyte, a crafted text chunk can inflate to gigabytes.
// No chunk may be larger either (libspng's rule); photo files stay below 25 MB in all.
constexpr size_t kChunkLimit = 32 << 20;

}  // namespace

Error decodePNG(PhotoFile& in, RowSink& sink) {
  std::unique_ptr<spng_ctx, ContextFree> ctx(spng_ctx_new(0));
  if (!ctx) return Error("out of memory");
  spng_ctx* c = ctx.get();
  if (int r = spng_set_png_stream(c, readFile, &in)) return spngError(r);
  if (int r = spng_set_chunk_limits(c, kChunkLimit, kChunkLimit)) return spngError(r);

  spng_ihdr ihdr{};
  if (int r = spng_get_ihdr(c, &ihdr)) return spngError(r);
  ImageInfo info;
  info.width = int(ihdr.width);
  info.height = int(ihdr.height);
  spng_iccp iccp{};
  if (int r = spng_get_iccp(c, &iccp); r == 0 && iccp.profile)
    info.icc.assign(iccp.profile, iccp.profile + iccp.profile_len);
  else if (r != 0 && r != SPNG_ECHUNKAVAIL)
    return spngError(r);  // the chunks before the pixels cannot be read
  if (Error e = sink.begin(info)) return e;
  const int width = info.width, height = info.height;

  const size_t rowBytes = size_t(width) * 4;
  const int flags = SPNG_DECODE_TRNS;
  if (ihdr.interlace_method == SPNG_INTERLACE_NONE) {
    if (int r = spng_decode_image(c, nullptr, 0, SPNG_FMT_RGBA8, flags | SPNG_DECODE_PROGRESSIVE))
      return spngError(r);
    for (int y = 0; y < height; ++y) {
      uint8_t* row = sink.rowBuffer();
      int r = spng_decode_row(c, row, rowBytes);
      if (r != 0 && !(r == SPNG_EOI && y == height - 1)) return spngError(r);
      sink.row(row, false);
    }
    return {};
  }

  size_t size = 0;
  if (int r = spng_decoded_image_size(c, SPNG_FMT_RGBA8, &size)) return spngError(r);
  std::vector<uint8_t> pix(size);
  if (int r = spng_decode_image(c, pix.data(), pix.size(), SPNG_FMT_RGBA8, flags))
    return spngError(r);
  for (int y = 0; y < height; ++y) sink.row(pix.data() + size_t(y) * rowBytes, false);
  return {};
}

}  // namespace bv
