// JPEG through libjpeg-turbo. libjpeg reports errors by calling error_exit,
// which must not return: it longjmps back into JpegRunDecode or JpegRunEncode, the only
// functions that call into the library. Neither holds a C++ object with a
// destructor; what they produce is handed over in a plain struct.
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include <jpeglib.h>
#include <jerror.h>

#include "services/imageintake/formats.h"

namespace daze::imageintake::formats {
namespace {

// Memory libjpeg may take for one picture: a progressive 6000 × 6000 CMYK
// picture keeps 288 MB of coefficients; the output buffer comes on top.
constexpr long kJpegMemory = 320L << 20;

struct JpegDecodeJob {
  const unsigned char* data = nullptr;
  size_t size = 0;
  bool header_only = false;
  // Results.
  long width = 0, height = 0;
  bool cmyk = false, adobe = false;
  bool zero_side = false;  // the frame header declares a side of 0
  unsigned char* pixels = nullptr;  // malloc, width × height × 4
  unsigned char exif[65536];
  size_t exif_size = 0;
  char message[JMSG_LENGTH_MAX + 64];
};

struct Failure {
  jpeg_error_mgr mgr;
  jmp_buf jump;
  char* message;  // JMSG_LENGTH_MAX + 64 bytes
};

[[noreturn]] void ErrorExit(j_common_ptr cinfo) {
  auto* f = reinterpret_cast<Failure*>(cinfo->err);
  (*cinfo->err->format_message)(cinfo, f->message);
  longjmp(f->jump, 1);
}

// Warnings that mean pixel data is missing or garbled end the decode: a cut
// file must not come out as a picture half grey.
void EmitMessage(j_common_ptr cinfo, int level) {
  if (level != -1) return;
  switch (cinfo->err->msg_code) {
    case JWRN_JPEG_EOF:
    case JWRN_HIT_MARKER:
    case JWRN_MUST_RESYNC:
    case JWRN_HUFF_BAD_CODE:
    case JWRN_ARITH_BAD_CODE:
      ErrorExit(cinfo);
    default:
      break;
  }
}

void OutputMessage(j_common_ptr) {}

// Bounds the work of a progressive picture: each scan is a pass over all its
// coefficients.
void Progress(j_common_ptr cinfo) {
  if (!cinfo->is_decompressor) return;
  auto* d = reinterpret_cast<j_decompress_ptr>(cinfo);
  if (d->input_scan_number > kMaxProgressiveScans) {
    auto* f = reinterpret_cast<Failure*>(cinfo->err);
    std::snprintf(f->message, JMSG_LENGTH_MAX + 64, "progressive JPEG has more than %d scans", kMaxProgressiveScans);
    longjmp(f->jump, 1);
  }
}

void Arm(Failure* f, char* message) {
  f->mgr.error_exit = ErrorExit;
  f->mgr.emit_message = EmitMessage;
  f->mgr.output_message = OutputMessage;
  f->message = message;
  message[0] = '\0';
}

// 0 on success; -1 with job->message set.
int JpegRunDecode(JpegDecodeJob* job) {
  jpeg_decompress_struct cinfo;
  Failure fail;
  jpeg_progress_mgr progress{};
  cinfo.err = jpeg_std_error(&fail.mgr);
  Arm(&fail, job->message);
  if (setjmp(fail.jump)) {
    if (cinfo.err->msg_code == JERR_EMPTY_IMAGE) {
      // A zero side: reported as the size the header declares.
      job->zero_side = true;
      job->width = cinfo.image_width;
      job->height = cinfo.image_height;
    }
    jpeg_destroy_decompress(&cinfo);
    std::free(job->pixels);
    job->pixels = nullptr;
    return -1;
  }
  jpeg_create_decompress(&cinfo);
  cinfo.mem->max_memory_to_use = kJpegMemory;
  progress.progress_monitor = Progress;
  cinfo.progress = &progress;
  jpeg_mem_src(&cinfo, job->data, static_cast<unsigned long>(job->size));
  jpeg_save_markers(&cinfo, JPEG_APP0 + 1, 0xffff);
  jpeg_read_header(&cinfo, TRUE);
  job->width = cinfo.image_width;
  job->height = cinfo.image_height;
  for (jpeg_saved_marker_ptr m = cinfo.marker_list; m != nullptr; m = m->next) {
    if (m->marker == JPEG_APP0 + 1 && m->data_length >= 6 && std::memcmp(m->data, "Exif\0\0", 6) == 0) {
      std::memcpy(job->exif, m->data, m->data_length);
      job->exif_size = m->data_length;
      break;
    }
  }
  if (job->header_only || job->width > kMaxDecodeSide || job->height > kMaxDecodeSide) {
    jpeg_destroy_decompress(&cinfo);
    if (job->header_only) return 0;
    std::snprintf(job->message, sizeof job->message, "picture of %ldx%ld px is too large", job->width, job->height);
    return -1;
  }
  job->cmyk = cinfo.jpeg_color_space == JCS_CMYK || cinfo.jpeg_color_space == JCS_YCCK;
  job->adobe = cinfo.saw_Adobe_marker;
  cinfo.out_color_space = job->cmyk ? JCS_CMYK : JCS_EXT_RGBA;
  jpeg_start_decompress(&cinfo);
  if (cinfo.output_components != 4 || cinfo.output_width != static_cast<JDIMENSION>(job->width) ||
      cinfo.output_height != static_cast<JDIMENSION>(job->height)) {
    std::snprintf(job->message, sizeof job->message, "unexpected output layout");
    jpeg_destroy_decompress(&cinfo);
    return -1;
  }
  const size_t stride = static_cast<size_t>(job->width) * 4;
  job->pixels = static_cast<unsigned char*>(std::malloc(stride * static_cast<size_t>(job->height)));
  if (job->pixels == nullptr) {
    std::snprintf(job->message, sizeof job->message, "out of memory");
    jpeg_destroy_decompress(&cinfo);
    return -1;
  }
  while (cinfo.output_scanline < cinfo.output_height) {
    JSAMPROW rows[16];
    JDIMENSION n = 0;
    for (; n < 16 && cinfo.output_scanline + n < cinfo.output_height; n++) {
      rows[n] = job->pixels + (cinfo.output_scanline + n) * stride;
    }
    jpeg_read_scanlines(&cinfo, rows, n);
  }
  // The rest of the file (normally just the end marker) is not needed.
  jpeg_destroy_decompress(&cinfo);
  return 0;
}

struct JpegEncodeJob {
  const Image* img = nullptr;
  int quality = 0;
  unsigned char* out = nullptr;  // malloc by libjpeg
  unsigned long out_size = 0;
  char message[JMSG_LENGTH_MAX + 64];
};

int JpegRunEncode(JpegEncodeJob* job) {
  jpeg_compress_struct cinfo;
  Failure fail;
  cinfo.err = jpeg_std_error(&fail.mgr);
  Arm(&fail, job->message);
  if (setjmp(fail.jump)) {
    jpeg_destroy_compress(&cinfo);
    std::free(job->out);
    job->out = nullptr;
    return -1;
  }
  jpeg_create_compress(&cinfo);
  jpeg_mem_dest(&cinfo, &job->out, &job->out_size);
  cinfo.image_width = static_cast<JDIMENSION>(job->img->width());
  cinfo.image_height = static_cast<JDIMENSION>(job->img->height());
  cinfo.input_components = 4;
  cinfo.in_color_space = JCS_EXT_RGBA;
  jpeg_set_defaults(&cinfo);
  jpeg_set_quality(&cinfo, job->quality, TRUE);
  jpeg_start_compress(&cinfo, TRUE);
  while (cinfo.next_scanline < cinfo.image_height) {
    JSAMPROW row = const_cast<JSAMPROW>(job->img->Row8(static_cast<int>(cinfo.next_scanline)));
    jpeg_write_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_compress(&cinfo);
  jpeg_destroy_compress(&cinfo);
  return 0;
}

// CMYK as decoded (4 bytes a pixel) to RGBA in place. Adobe files store the
// inks inverted (255 means no ink), and libjpeg's YCCK conversion yields the
// same inverted form.
void CmykToRgba(unsigned char* p, size_t pixels, bool adobe) {
  for (size_t i = 0; i < pixels; i++, p += 4) {
    unsigned c = p[0], m = p[1], y = p[2], k = p[3];
    if (!adobe) {
      c = 255 - c, m = 255 - m, y = 255 - y, k = 255 - k;
    }
    p[0] = static_cast<unsigned char>((c * k + 127) / 255);
    p[1] = static_cast<unsigned char>((m * k + 127) / 255);
    p[2] = static_cast<unsigned char>((y * k + 127) / 255);
    p[3] = 255;
  }
}

::daze::Error JpegFailed(const char* message) { return Errorf("jpeg: {}", message); }

}  // namespace

Result<JpegHeader> JpegReadHeader(std::string_view data) {
  auto job = std::make_unique<JpegDecodeJob>();
  job->data = reinterpret_cast<const unsigned char*>(data.data());
  job->size = data.size();
  job->header_only = true;
  if (JpegRunDecode(job.get()) != 0) {
    if (job->zero_side) return JpegHeader{job->width, job->height, 1};
    return JpegFailed(job->message);
  }
  return JpegHeader{job->width, job->height, ExifOrientation(job->exif, job->exif_size)};
}

Result<JpegPicture> JpegDecode(std::string_view data) {
  auto job = std::make_unique<JpegDecodeJob>();
  job->data = reinterpret_cast<const unsigned char*>(data.data());
  job->size = data.size();
  if (JpegRunDecode(job.get()) != 0) return JpegFailed(job->message);
  const size_t pixels = static_cast<size_t>(job->width) * static_cast<size_t>(job->height);
  if (job->cmyk) CmykToRgba(job->pixels, pixels, job->adobe);
  JpegPicture pic;
  pic.image = Image::Adopt(job->pixels, static_cast<int>(job->width), static_cast<int>(job->height), 8);
  pic.orientation = ExifOrientation(job->exif, job->exif_size);
  return pic;
}

Result<std::string> JpegEncode(const Image& img, int quality) {
  if (img.empty() || img.depth() != 8) return JpegFailed("only 8-bit pictures are written");
  auto job = std::make_unique<JpegEncodeJob>();
  job->img = &img;
  job->quality = quality;
  if (JpegRunEncode(job.get()) != 0) return JpegFailed(job->message);
  std::string out(reinterpret_cast<const char*>(job->out), job->out_size);
  std::free(job->out);
  return out;
}

}  // namespace daze::imageintake::formats
