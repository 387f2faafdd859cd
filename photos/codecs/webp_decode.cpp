// WebP through libwebp, decoded whole.
#include <vector>

#include <webp/decode.h>
#include <webp/demux.h>

#include "photos/codecs/decode.h"

namespace bv {
namespace {

Error statusError(VP8StatusCode s) {
  switch (s) {
    case VP8_STATUS_OUT_OF_MEMORY: return Error("out of memory");
    case VP8_STATUS_INVALID_PARAM: return Error("invalid parameter");
    case VP8_STATUS_BITSTREAM_ERROR: return Error("bitstream error");
    case VP8_STATUS_UNSUPPORTED_FEATURE: return Error("unsupported feature");
    case VP8_STATUS_SUSPENDED: return Error("suspended");
    case VP8_STATUS_USER_ABORT: return Error("user abort");
    case VP8_STATUS_NOT_ENOUGH_DATA: return Error("not enough data");
    default: return Error("unknown error");
  }
}

// The ICCP chunk of the extended format, empty when there is none.
std::vector<uint8_t> readProfile(const std::vector<uint8_t>& data) {
  std::vector<uint8_t> icc;
  WebPData whole = {data.data(), data.size()};
  WebPDemuxer* demux = WebPDemux(&whole);
  // Data the demuxer refuses counts as having no profile; whether it is an error is left to the
  // decoding of the pixels.
  if (!demux) return icc;
  WebPChunkIterator chunk{};
  // Chunk numbers start at 1, so this takes the first ICCP chunk. Its bytes belong to the input,
  // and are copied out before the iterator and demuxer are released.
  if (WebPDemuxGetChunk(demux, "ICCP", 1, &chunk))
    icc.assign(chunk.chunk.bytes, chunk.chunk.bytes + chunk.chunk.size);
  WebPDemuxReleaseChunkIterator(&chunk);
  WebPDemuxDelete(demux);
  return icc;
}

}  // namespace

Error decodeWebP(PhotoFile& in, RowSink& sink) {
  std::vector<uint8_t> data = in.readRest();
  WebPDecoderConfig config;
  if (!WebPInitDecoderConfig(&config)) return Error("incompatible libwebp version");
  // VP8_STATUS_OK is 0, so only a failure enters the branch. Just the headers are parsed here.
  if (VP8StatusCode s = WebPGetFeatures(data.data(), data.size(), &config.input))
    return statusError(s);
  ImageInfo info;
  info.width = config.input.width;
  info.height = config.input.height;
  info.icc = readProfile(data);
  // The sink sees the size first and can refuse the picture before the pixel buffer is allocated.
  if (Error e = sink.begin(info)) return e;
  const int width = info.width, height = info.height;

  const size_t stride = size_t(width) * 4;
  std::vector<uint8_t> pix(stride * size_t(height));
  config.output.colorspace = MODE_RGBA;
  // libwebp writes straight into pix, within the stride and size given below. The vector keeps
  // ownership, so WebPFreeDecBuffer does not free it.
  config.output.is_external_memory = 1;
  config.output.u.RGBA.rgba = pix.data();
  config.output.u.RGBA.stride = int(stride);
  config.output.u.RGBA.size = pix.size();
  VP8StatusCode s = WebPDecode(data.data(), data.size(), &config);
  WebPFreeDecBuffer(&config.output);
  // Checked before the first row goes out, so the sink gets no rows from a failed decode.
  if (s != VP8_STATUS_OK) return statusError(s);

  data = {};
  // Without an alpha channel libwebp fills in 255, so the rows can be passed on as opaque.
  const bool opaque = !config.input.has_alpha;
  for (int y = 0; y < height; ++y) sink.row(pix.data() + size_t(y) * stride, opaque);
  return {};
}

}  // namespace bv
