// JPEG through the libjpeg API (libjpeg-turbo), from RGBA rows.
#include <algorithm>
#include <csetjmp>
#include <memory>

#include <jpeglib.h>

#include "photos/codecs/jpeg_errors.h"

#include "photos/codecs/encode.h"
#include "photos/orient.h"

namespace bv {
namespace {

constexpr int kStripRows = 16;

struct Destination {
  jpeg_destination_mgr pub;
  std::vector<uint8_t> out;
  JOCTET buf[65536];
};

void initDestination(j_compress_ptr c) {
  auto* d = reinterpret_cast<Destination*>(c->dest);
  d->pub.next_output_byte = d->buf;
  d->pub.free_in_buffer = sizeof d->buf;
}

boolean emptyOutput(j_compress_ptr c) {
  auto* d = reinterpret_cast<Destination*>(c->dest);
  d->out.insert(d->out.end(), d->buf, d->buf + sizeof d->buf);
  d->pub.next_output_byte = d->buf;
  d->pub.free_in_buffer = sizeof d->buf;
  return TRUE;
}

void termDestination(j_compress_ptr c) {
  auto* d = reinterpret_cast<Destination*>(c->dest);
  d->out.insert(d->out.end(), d->buf, d->buf + (sizeof d->buf - d->pub.free_in_buffer));
}

}  // namespace

// Everything libjpeg touches, kept in one place that outlives its jumps.
struct JPEGWriter::Job {
  jpeg_compress_struct cinfo;
  JPEGErrors err;
  Destination dest;
  bool created = false;
  bool failed = false;
};

// Each step holds no object with a destructor: libjpeg leaves through longjmp on errors.
JPEGWriter::JPEGWriter(int width, int height, int quality) : job_(std::make_unique<Job>()) {
  Job* job = job_.get();
  j_compress_ptr c = &job->cinfo;
  c->err = useJPEGErrors(job->err);
  if (setjmp(job->err.jump)) {
    job->failed = true;
    return;
  }
  jpeg_create_compress(c);
  job->created = true;
  // Room for a detailed picture up front, so that rows added on another thread seldom grow it.
  job->dest.out.reserve(size_t(width) * size_t(height) / 2 + sizeof job->dest.buf);
  job->dest.pub.init_destination = initDestination;
  job->dest.pub.empty_output_buffer = emptyOutput;
  job->dest.pub.term_destination = termDestination;
  c->dest = &job->dest.pub;
  c->image_width = JDIMENSION(width);
  c->image_height = JDIMENSION(height);
  c->input_components = 4;
  c->in_color_space = JCS_EXT_RGBA;
  jpeg_set_defaults(c);  // YCbCr with both chroma planes at 2x2 subsampling
  jpeg_set_quality(c, quality, TRUE);
  c->write_JFIF_header = FALSE;
  c->write_Adobe_marker = FALSE;
  jpeg_start_compress(c, TRUE);
}

JPEGWriter::~JPEGWriter() {
  if (job_->created) jpeg_destroy_compress(&job_->cinfo);
}

void JPEGWriter::addRow(const uint8_t* rgba) {
  Job* job = job_.get();
  if (job->failed || job->cinfo.next_scanline >= job->cinfo.image_height) return;
  if (setjmp(job->err.jump)) {
    job->failed = true;
    return;
  }
  JSAMPROW row = const_cast<JSAMPROW>(rgba);
  jpeg_write_scanlines(&job->cinfo, &row, 1);
}

Result<std::vector<uint8_t>> JPEGWriter::finish() {
  // Through the member, not a local: a local may be clobbered by the longjmp.
  if (!job_->failed && !setjmp(job_->err.jump)) {
    jpeg_finish_compress(&job_->cinfo);
    job_->dest.out.shrink_to_fit();
    return std::move(job_->dest.out);
  }
  return Error(job_->err.message);
}

Result<std::vector<uint8_t>> encodeJPEGOriented(const Image& img, int orientation, int quality) {
  Size size = orientedSize(img.width, img.height, orientation);
  JPEGWriter w(size.width, size.height, quality);
  if (orientation < 2 || orientation > 8) {
    for (int y = 0; y < img.height; ++y) w.addRow(img.row(y));
    return w.finish();
  }
  // Turned rows, a strip at a time.
  const size_t stride = size_t(size.width) * 4;
  std::vector<uint8_t> strip(stride * kStripRows);
  for (int y = 0; y < size.height; y += kStripRows) {
    const int rows = std::min(kStripRows, size.height - y);
    orientedRows(img, orientation, y, rows, strip.data());
    for (int k = 0; k < rows; ++k) w.addRow(strip.data() + size_t(k) * stride);
  }
  return w.finish();
}

Result<std::vector<uint8_t>> encodeJPEG(const Image& img, int quality) {
  return encodeJPEGOriented(img, 1, quality);
}

}  // namespace bv
