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
  std::vector<uint8_t>* out;
  JOCTET buf[65536];
};

struct Job {
  jpeg_compress_struct cinfo;
  JPEGErrors err;
  Destination dest;
  const Image* img;
  int orientation;
  int quality;
  std::vector<uint8_t>* strip;  // turned rows, kStripRows at a time
};

void initDestination(j_compress_ptr c) {
  auto* d = reinterpret_cast<Destination*>(c->dest);
  d->pub.next_output_byte = d->buf;
  d->pub.free_in_buffer = sizeof d->buf;
}

boolean emptyOutput(j_compress_ptr c) {
  auto* d = reinterpret_cast<Destination*>(c->dest);
  d->out->insert(d->out->end(), d->buf, d->buf + sizeof d->buf);
  d->pub.next_output_byte = d->buf;
  d->pub.free_in_buffer = sizeof d->buf;
  return TRUE;
}

void termDestination(j_compress_ptr c) {
  auto* d = reinterpret_cast<Destination*>(c->dest);
  d->out->insert(d->out->end(), d->buf, d->buf + (sizeof d->buf - d->pub.free_in_buffer));
}

// Holds no object with a destructor: libjpeg leaves through longjmp on errors.
bool encodeRows(Job* job) {
  j_compress_ptr c = &job->cinfo;
  if (setjmp(job->err.jump)) return false;
  Size size = orientedSize(job->img->width, job->img->height, job->orientation);
  c->image_width = JDIMENSION(size.width);
  c->image_height = JDIMENSION(size.height);
  c->input_components = 4;
  c->in_color_space = JCS_EXT_RGBA;
  jpeg_set_defaults(c);  // YCbCr with both chroma planes at 2x2 subsampling
  jpeg_set_quality(c, job->quality, TRUE);
  c->write_JFIF_header = FALSE;
  c->write_Adobe_marker = FALSE;
  jpeg_start_compress(c, TRUE);
  const bool direct = job->orientation < 2 || job->orientation > 8;
  const size_t stride = size_t(size.width) * 4;
  int stripStart = 0, stripRows = 0;
  while (c->next_scanline < c->image_height) {
    int y = int(c->next_scanline);
    JSAMPROW row;
    if (direct) {
      row = const_cast<JSAMPROW>(job->img->row(y));
    } else {
      if (y >= stripStart + stripRows) {
        stripStart = y;
        stripRows = std::min(kStripRows, size.height - y);
        orientedRows(*job->img, job->orientation, stripStart, stripRows, job->strip->data());
      }
      row = job->strip->data() + size_t(y - stripStart) * stride;
    }
    jpeg_write_scanlines(c, &row, 1);
  }
  jpeg_finish_compress(c);
  return true;
}

}  // namespace

Result<std::vector<uint8_t>> encodeJPEGOriented(const Image& img, int orientation, int quality) {
  std::vector<uint8_t> out, strip(size_t(std::max(img.width, img.height)) * 4 * kStripRows);
  auto job = std::make_unique<Job>();
  job->img = &img;
  job->orientation = orientation;
  job->quality = quality;
  job->strip = &strip;
  job->cinfo.err = useJPEGErrors(job->err);
  if (setjmp(job->err.jump)) return Error(job->err.message);
  jpeg_create_compress(&job->cinfo);
  job->dest.out = &out;
  job->dest.pub.init_destination = initDestination;
  job->dest.pub.empty_output_buffer = emptyOutput;
  job->dest.pub.term_destination = termDestination;
  job->cinfo.dest = &job->dest.pub;

  bool ok = encodeRows(job.get());
  jpeg_destroy_compress(&job->cinfo);
  if (!ok) return Error(job->err.message);
  return out;
}

Result<std::vector<uint8_t>> encodeJPEG(const Image& img, int quality) {
  return encodeJPEGOriented(img, 1, quality);
}

}  // namespace bv
