// JPEG through the libjpeg API (libjpeg-turbo), one scanline at a time.
#include <csetjmp>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include <jpeglib.h>

#include "photos/codecs/jpeg_errors.h"
#include <jerror.h>

#include "photos/codecs/decode.h"

namespace bv {
namespace {

// Real progressive files use about ten scans; a crafted one can hold many thousands.
constexpr int kMaxScans = 500;

struct Source {
  jpeg_source_mgr pub;
  PhotoFile* file;
  bool hitEnd;
  JOCTET buf[65536];
};

// Everything the decoding touches after a jump lives here, not in registers.
struct Job {
  jpeg_decompress_struct cinfo;
  JPEGErrors err;
  jpeg_progress_mgr progress;
  Source src;
  RowSink* sink;
  Error sinkErr;
  std::vector<uint8_t>* rowBuf;
  std::vector<uint8_t>* rgba;
};

// Warnings are ignored, except the picture's data running out before its last pixel: libjpeg
// would fill the rest with grey.
void onMessage(j_common_ptr c, int level) {
  if (level != -1 || c->err->msg_code != JWRN_HIT_MARKER) return;
  auto* src = reinterpret_cast<Source*>(reinterpret_cast<j_decompress_ptr>(c)->src);
  if (src->hitEnd) jpegFail(c, "Premature end of JPEG file");
  jpegErrorExit(c);
}

void onProgress(j_common_ptr c) {
  if (reinterpret_cast<j_decompress_ptr>(c)->input_scan_number > kMaxScans)
    jpegFail(c, "too many scans in a progressive JPEG file");
}

void initSource(j_decompress_ptr) {}
void termSource(j_decompress_ptr) {}

boolean fillInput(j_decompress_ptr c) {
  auto* src = reinterpret_cast<Source*>(c->src);
  size_t n = src->file->read(src->buf, sizeof src->buf);
  if (n == 0) {  // a fake end-of-image marker, as libjpeg's own sources do
    src->hitEnd = true;
    src->buf[0] = 0xFF;
    src->buf[1] = JPEG_EOI;
    n = 2;
  }
  src->pub.next_input_byte = src->buf;
  src->pub.bytes_in_buffer = n;
  return TRUE;
}

void skipInput(j_decompress_ptr c, long count) {
  auto* src = reinterpret_cast<Source*>(c->src);
  while (count > long(src->pub.bytes_in_buffer)) {
    count -= long(src->pub.bytes_in_buffer);
    fillInput(c);
  }
  src->pub.next_input_byte += count;
  src->pub.bytes_in_buffer -= size_t(count);
}

// Adobe files store CMYK inverted: 255 means no ink.
void cmykToRGBA(const uint8_t* in, uint8_t* out, JDIMENSION width, bool inverted) {
  for (JDIMENSION x = 0; x < width; ++x, in += 4, out += 4) {
    uint32_t c = in[0], m = in[1], y = in[2], k = in[3];
    if (!inverted) c = 255 - c, m = 255 - m, y = 255 - y, k = 255 - k;
    out[0] = uint8_t((c * k + 127) / 255);
    out[1] = uint8_t((m * k + 127) / 255);
    out[2] = uint8_t((y * k + 127) / 255);
    out[3] = 255;
  }
}

// Holds no object with a destructor: libjpeg leaves through longjmp on errors.
bool decodeRows(Job* job) {
  j_decompress_ptr c = &job->cinfo;
  if (setjmp(job->err.jump)) return false;
  jpeg_read_header(c, TRUE);
  bool cmyk = c->jpeg_color_space == JCS_CMYK || c->jpeg_color_space == JCS_YCCK;
  c->out_color_space = cmyk ? JCS_CMYK : JCS_EXT_RGBA;
  job->sinkErr = job->sink->begin(int(c->image_width), int(c->image_height));
  if (job->sinkErr) return false;
  jpeg_start_decompress(c);
  if (job->src.hitEnd && jpeg_has_multiple_scans(c))
    jpegFail(j_common_ptr(c), "Premature end of JPEG file");
  job->rowBuf->resize(size_t(c->output_width) * 4);
  if (cmyk) job->rgba->resize(size_t(c->output_width) * 4);
  while (c->output_scanline < c->output_height) {
    JSAMPROW row = job->rowBuf->data();
    jpeg_read_scanlines(c, &row, 1);
    if (cmyk) {
      cmykToRGBA(row, job->rgba->data(), c->output_width, c->saw_Adobe_marker);
      row = job->rgba->data();
    }
    job->sink->row(row, true);
  }
  return true;
}

}  // namespace

Error decodeJPEG(PhotoFile& in, RowSink& sink) {
  auto job = std::make_unique<Job>();
  std::vector<uint8_t> rowBuf, rgba;
  job->sink = &sink;
  job->rowBuf = &rowBuf;
  job->rgba = &rgba;

  job->cinfo.err = useJPEGErrors(job->err, onMessage);
  if (setjmp(job->err.jump)) return Error(job->err.message);
  jpeg_create_decompress(&job->cinfo);

  job->progress.progress_monitor = onProgress;
  job->cinfo.progress = &job->progress;
  job->src.file = &in;
  job->src.hitEnd = false;
  job->src.pub.init_source = initSource;
  job->src.pub.fill_input_buffer = fillInput;
  job->src.pub.skip_input_data = skipInput;
  job->src.pub.resync_to_restart = jpeg_resync_to_restart;
  job->src.pub.term_source = termSource;
  job->src.pub.bytes_in_buffer = 0;
  job->src.pub.next_input_byte = nullptr;
  job->cinfo.src = &job->src.pub;

  bool ok = decodeRows(job.get());
  jpeg_destroy_decompress(&job->cinfo);
  if (ok) return {};
  if (job->sinkErr) return job->sinkErr;
  return Error(job->err.message);
}

}  // namespace bv
