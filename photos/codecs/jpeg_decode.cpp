// JPEG through the libjpeg API (libjpeg-turbo), one scanline at a time.
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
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
  ImageInfo* info;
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

// The ICC profile from the APP2 chunks, joined in the order of their sequence numbers; none
// when a chunk is missing or repeated.
void readProfile(j_decompress_ptr c, std::vector<uint8_t>& icc) {
  JOCTET* data = nullptr;
  unsigned int size = 0;
  if (jpeg_read_icc_profile(c, &data, &size)) icc.assign(data, data + size);
  std::free(data);
}

// Holds no object with a destructor: libjpeg leaves through longjmp on errors.
bool decodeRows(Job* job) {
  j_decompress_ptr c = &job->cinfo;
  if (setjmp(job->err.jump)) return false;
  jpeg_save_markers(c, JPEG_APP0 + 2, 0xFFFF);
  jpeg_read_header(c, TRUE);
  ImageInfo* info = job->info;
  info->width = int(c->image_width);
  info->height = int(c->image_height);
  readProfile(c, info->icc);
  if (c->jpeg_color_space == JCS_CMYK || c->jpeg_color_space == JCS_YCCK) {
    c->out_color_space = JCS_CMYK;
    // Adobe's marker comes with inverted CMYK; files without it store ink as written.
    info->pixels = c->saw_Adobe_marker ? Pixels::cmykInverted : Pixels::cmyk;
  } else {
    c->out_color_space = JCS_EXT_RGBA;
  }
  job->sinkErr = job->sink->begin(*info);
  if (job->sinkErr) return false;
  jpeg_start_decompress(c);
  if (job->src.hitEnd && jpeg_has_multiple_scans(c))
    jpegFail(j_common_ptr(c), "Premature end of JPEG file");
  while (c->output_scanline < c->output_height) {
    JSAMPROW row = job->sink->rowBuffer();
    jpeg_read_scanlines(c, &row, 1);
    job->sink->row(row, true);
  }
  return true;
}

}  // namespace

Error decodeJPEG(PhotoFile& in, RowSink& sink) {
  auto job = std::make_unique<Job>();
  ImageInfo info;
  job->sink = &sink;
  job->info = &info;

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
