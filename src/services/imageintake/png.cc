// PNG through libpng. libpng reports errors by longjmp to the setjmp in
// PngRunDecode or PngRunEncode, the only functions that call into the library;
// neither holds a C++ object with a destructor.
#include <bit>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include <png.h>

#include "services/imageintake/formats.h"

namespace daze::imageintake::formats {
namespace {

// The largest ancillary chunk libpng may buffer (chunks other than the
// picture's own are skipped unread anyway).
constexpr png_alloc_size_t kChunkMemory = 1 << 20;

// Shared by PngRunDecode and its callbacks, which get it as libpng's error and read pointer. It
// has no destructor, so whoever runs the job must deal with pixels.
struct PngDecodeJob {
  const unsigned char* data = nullptr;
  size_t size = 0;
  // Never beyond size, which keeps the subtraction in Read from wrapping.
  size_t pos = 0;
  bool header_only = false;
  // Results.
  png_uint_32 width = 0, height = 0;
  int depth = 8;
  unsigned char* pixels = nullptr;  // malloc, height × width × 4 × depth/8
  png_bytep* rows = nullptr;        // malloc
  char message[256];
};

// Must not return to libpng. The message is copied into the job first, cut to 255 characters if
// need be, because the jump abandons the frames below.
[[noreturn]] void OnError(png_structp png, png_const_charp msg) {
  auto* job = static_cast<PngDecodeJob*>(png_get_error_ptr(png));
  std::snprintf(job->message, sizeof job->message, "%s", msg);
  png_longjmp(png, 1);
}

void OnWarning(png_structp, png_const_charp) {}

void Read(png_structp png, png_bytep out, size_t n) {
  auto* job = static_cast<PngDecodeJob*>(png_get_io_ptr(png));
  // Compares with what is left instead of adding to pos, which could overflow: with size 100 and
  // pos 90, a request for 20 exceeds 10 and ends the decode.
  if (n > job->size - job->pos) png_error(png, "unexpected end of data");
  std::memcpy(out, job->data + job->pos, n);
  job->pos += n;
}

// Returns 0, with pixels left to the caller unless only the header was asked for, or -1 with a
// message and both buffers freed.
int PngRunDecode(PngDecodeJob* job) {
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, job, OnError, OnWarning);
  if (png == nullptr) {
    std::snprintf(job->message, sizeof job->message, "cannot create the reader");
    return -1;
  }
  png_infop info = png_create_info_struct(png);
  if (info == nullptr) {
    png_destroy_read_struct(&png, nullptr, nullptr);
    std::snprintf(job->message, sizeof job->message, "cannot create the reader");
    return -1;
  }
  // Every later libpng error lands here. The buffers live in the job and start as null, so freeing
  // them is right however far the decode got; locals changed after setjmp would have no dependable
  // value.
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_read_struct(&png, &info, nullptr);
    std::free(job->rows);
    std::free(job->pixels);
    job->rows = nullptr;
    job->pixels = nullptr;
    return -1;
  }
  png_set_user_limits(png, kMaxDecodeSide, kMaxDecodeSide);
  png_set_chunk_malloc_max(png, kChunkMemory);
  // Only the pixels are wanted: every chunk but IHDR, PLTE, tRNS, IDAT and
  // IEND is skipped without being parsed.
  png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_NEVER, nullptr, -1);
  png_set_read_fn(png, job, Read);
  png_read_info(png, info);
  int bit_depth = 0, color_type = 0;
  // These are the file's own depth and colour type, which the choice of conversions below depends
  // on.
  png_get_IHDR(png, info, &job->width, &job->height, &bit_depth, &color_type, nullptr, nullptr, nullptr);
  if (job->header_only) {
    png_destroy_read_struct(&png, &info, nullptr);
    return 0;
  }
  png_set_expand(png);  // palette to RGB, grey below 8 bits to 8, tRNS to alpha
  // Covers grey with and without alpha; palette pictures carry the colour bit and become RGB
  // through the expansion above.
  if ((color_type & PNG_COLOR_MASK_COLOR) == 0) png_set_gray_to_rgb(png);
  // Adds an opaque fourth channel only where neither the file nor an expanded tRNS chunk supplies
  // one.
  if ((color_type & PNG_COLOR_MASK_ALPHA) == 0 && !png_get_valid(png, info, PNG_INFO_tRNS)) {
    png_set_filler(png, 0xffff, PNG_FILLER_AFTER);
  }
  // PNG stores 16-bit samples high byte first, while the resampler reads them as native uint16_t
  // values.
  if (bit_depth == 16 && std::endian::native == std::endian::little) png_set_swap(png);  // host order
  png_set_interlace_handling(png);
  // Applies the conversions requested above, so they must all come before it; the queries that
  // follow then describe the converted rows.
  png_read_update_info(png, info);
  job->depth = png_get_bit_depth(png, info);
  // Bytes per row: 100 pixels at 16 bits take 100 × 4 × 2 = 800.
  const size_t stride = static_cast<size_t>(job->width) * 4 * static_cast<size_t>(job->depth / 8);
  // The buffer is sized from stride, so a row of another length would be written past its place.
  if ((job->depth != 8 && job->depth != 16) || png_get_channels(png, info) != 4 ||
      png_get_rowbytes(png, info) != stride) {
    png_error(png, "unexpected output layout");
  }
  job->pixels = static_cast<unsigned char*>(std::malloc(stride * job->height));
  job->rows = static_cast<png_bytep*>(std::malloc(sizeof(png_bytep) * job->height));
  // Either allocation may have succeeded alone; the error branch frees both.
  if (job->pixels == nullptr || job->rows == nullptr) png_error(png, "out of memory");
  for (png_uint_32 y = 0; y < job->height; y++) job->rows[y] = job->pixels + y * stride;
  // Needs all row pointers at once, since an interlaced picture is filled in over several passes.
  png_read_image(png, job->rows);
  png_destroy_read_struct(&png, &info, nullptr);
  std::free(job->rows);
  job->rows = nullptr;
  return 0;
}

struct PngEncodeJob {
  const Image* img = nullptr;
  bool alpha = true;
  unsigned char* out = nullptr;  // malloc
  // size is what has been written, cap what is allocated; size never exceeds cap.
  size_t size = 0, cap = 0;
  char message[256];
};

// Separate from OnError because the error pointer is a PngEncodeJob here.
[[noreturn]] void OnEncodeError(png_structp png, png_const_charp msg) {
  auto* job = static_cast<PngEncodeJob*>(png_get_error_ptr(png));
  std::snprintf(job->message, sizeof job->message, "%s", msg);
  png_longjmp(png, 1);
}

void Write(png_structp png, png_bytep data, size_t n) {
  auto* job = static_cast<PngEncodeJob*>(png_get_io_ptr(png));
  if (job->cap - job->size < n) {
    // Starts at 64 KB and doubles until the data fits: with 60000 bytes used of 65536, a write of
    // 10000 raises the capacity to 131072.
    size_t cap = job->cap == 0 ? 64 * 1024 : job->cap;
    while (cap - job->size < n) cap *= 2;
    // Kept apart from job->out, because a failed realloc leaves the old block allocated and the
    // error branch still has to free it.
    auto* grown = static_cast<unsigned char*>(std::realloc(job->out, cap));
    if (grown == nullptr) png_error(png, "out of memory");
    job->out = grown;
    job->cap = cap;
  }
  std::memcpy(job->out + job->size, data, n);
  job->size += n;
}

// Memory needs no flushing, but given no function libpng would fall back to its own, which expects
// a FILE.
void Flush(png_structp) {}

int PngRunEncode(PngEncodeJob* job) {
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, job, OnEncodeError, OnWarning);
  if (png == nullptr) {
    std::snprintf(job->message, sizeof job->message, "cannot create the writer");
    return -1;
  }
  png_infop info = png_create_info_struct(png);
  if (info == nullptr) {
    png_destroy_write_struct(&png, nullptr);
    std::snprintf(job->message, sizeof job->message, "cannot create the writer");
    return -1;
  }
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    std::free(job->out);
    job->out = nullptr;
    return -1;
  }
  png_set_write_fn(png, job, Write, Flush);
  const Image& img = *job->img;
  png_set_IHDR(png, info, static_cast<png_uint_32>(img.width()), static_cast<png_uint_32>(img.height()), 8,
               job->alpha ? PNG_COLOR_TYPE_RGBA : PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  // The rows keep four bytes a pixel in memory although the header has announced three channels.
  if (!job->alpha) png_set_filler(png, 0, PNG_FILLER_AFTER);  // drops the alpha byte of each pixel
  for (int y = 0; y < img.height(); y++) png_write_row(png, img.Row8(y));
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return 0;
}

::daze::Error PngFailed(const char* message) { return Errorf("png: {}", message); }

// Width and height straight from the IHDR chunk, which must come first: a
// side of zero or beyond the limit is the caller's to report, while libpng
// refuses such a header outright.
bool IhdrSides(std::string_view data, png_uint_32* width, png_uint_32* height) {
  static constexpr unsigned char kIhdr[8] = {0, 0, 0, 13, 'I', 'H', 'D', 'R'};
  // The smallest input holding the 8-byte signature and a whole IHDR chunk: 8 bytes of length and
  // name, 13 of data and 4 of checksum, 33 in all. The sides therefore start at bytes 16 and 20.
  if (data.size() < 8 + 8 + 13 + 4 || std::memcmp(data.data() + 8, kIhdr, 8) != 0) return false;
  auto be32 = [&](size_t at) {
    const auto* p = reinterpret_cast<const unsigned char*>(data.data()) + at;
    // Widened before shifting, since a byte of 128 or more moved up 24 places would not fit a
    // signed int. Bytes 0, 0, 4, 0 give 1024.
    return (png_uint_32{p[0]} << 24) | (png_uint_32{p[1]} << 16) | (png_uint_32{p[2]} << 8) | png_uint_32{p[3]};
  };
  *width = be32(16);
  *height = be32(20);
  return true;
}

}  // namespace

Result<Header> PngHeader(std::string_view data) {
  png_uint_32 w = 0, h = 0;
  // Sides libpng would refuse are returned as a success, so the caller can tell a zero or
  // oversized picture from an unreadable one. Everything else, including data without a leading
  // IHDR, goes through libpng.
  if (IhdrSides(data, &w, &h) && (w == 0 || h == 0 || w > kMaxDecodeSide || h > kMaxDecodeSide)) {
    return Header{w, h};
  }
  auto job = std::make_unique<PngDecodeJob>();
  job->data = reinterpret_cast<const unsigned char*>(data.data());
  job->size = data.size();
  job->header_only = true;
  if (PngRunDecode(job.get()) != 0) return PngFailed(job->message);
  return Header{job->width, job->height};
}

Result<Image> PngDecode(std::string_view data) {
  auto job = std::make_unique<PngDecodeJob>();
  job->data = reinterpret_cast<const unsigned char*>(data.data());
  job->size = data.size();
  if (PngRunDecode(job.get()) != 0) return PngFailed(job->message);
  // Passes on the malloc'd pixels without freeing them here; the depth stays 8 or 16 as decoded.
  return Image::Adopt(job->pixels, static_cast<int>(job->width), static_cast<int>(job->height), job->depth);
}

Result<std::string> PngEncode(const Image& img) {
  // The header is written with a fixed depth of 8, so 16-bit rows would be misread.
  if (img.empty() || img.depth() != 8) return PngFailed("only 8-bit pictures are written");
  auto job = std::make_unique<PngEncodeJob>();
  job->img = &img;
  // A fully opaque picture is stored as RGB, without an alpha channel that would say nothing.
  job->alpha = !img.Opaque();
  if (PngRunEncode(job.get()) != 0) return PngFailed(job->message);
  std::string out(reinterpret_cast<const char*>(job->out), job->size);
  std::free(job->out);
  return out;
}

}  // namespace daze::imageintake::formats
