// WebP through libwebp (still pictures only) and the orientation tag of a
// JPEG through libexif. Neither library jumps out of a call.
#include <cstdlib>

#include <libexif/exif-data.h>
#include <webp/decode.h>

#include "services/imageintake/formats.h"

namespace daze::imageintake::formats {
namespace {

const char* StatusText(VP8StatusCode st) {
  switch (st) {
    case VP8_STATUS_OK: return "ok";
    case VP8_STATUS_OUT_OF_MEMORY: return "out of memory";
    case VP8_STATUS_INVALID_PARAM: return "invalid parameter";
    case VP8_STATUS_BITSTREAM_ERROR: return "bitstream error";
    case VP8_STATUS_UNSUPPORTED_FEATURE: return "unsupported feature";
    case VP8_STATUS_SUSPENDED: return "suspended";
    case VP8_STATUS_USER_ABORT: return "aborted";
    case VP8_STATUS_NOT_ENOUGH_DATA: return "not enough data";
  }
  return "unknown error";
}

Result<WebPBitstreamFeatures> Features(std::string_view data) {
  WebPBitstreamFeatures f;
  VP8StatusCode st = WebPGetFeatures(reinterpret_cast<const uint8_t*>(data.data()), data.size(), &f);
  if (st != VP8_STATUS_OK) return Errorf("webp: {}", StatusText(st));
  return f;
}

}  // namespace

Result<Header> WebpHeader(std::string_view data) {
  DAZE_ASSIGN_OR_RETURN(WebPBitstreamFeatures f, Features(data));
  return Header{f.width, f.height};
}

Result<Image> WebpDecode(std::string_view data) {
  DAZE_ASSIGN_OR_RETURN(WebPBitstreamFeatures f, Features(data));
  // An animation would be decoded frame by frame; only still pictures are taken.
  if (f.has_animation) return ::daze::Error::New("webp: animated pictures are not accepted");
  if (f.width < 1 || f.height < 1 || f.width > kMaxDecodeSide || f.height > kMaxDecodeSide) {
    return Errorf("webp: picture of {}x{} px is out of range", f.width, f.height);
  }
  Image img = Image::New(f.width, f.height, 8);
  if (img.empty()) return ::daze::Error::New("webp: out of memory");
  const size_t size = img.stride() * static_cast<size_t>(f.height);
  if (WebPDecodeRGBAInto(reinterpret_cast<const uint8_t*>(data.data()), data.size(), img.Row8(0), size,
                         static_cast<int>(img.stride())) == nullptr) {
    return ::daze::Error::New("webp: the picture could not be decoded");
  }
  return img;
}

int ExifOrientation(const unsigned char* data, size_t size) {
  if (size == 0) return 1;
  ExifData* ed = exif_data_new();
  if (ed == nullptr) return 1;
  // Read the tags as written; no repairs, no defaults.
  exif_data_unset_option(ed, EXIF_DATA_OPTION_FOLLOW_SPECIFICATION);
  exif_data_load_data(ed, data, static_cast<unsigned int>(size));
  int orientation = 1;
  ExifEntry* e = exif_content_get_entry(ed->ifd[EXIF_IFD_0], EXIF_TAG_ORIENTATION);
  if (e != nullptr && e->format == EXIF_FORMAT_SHORT && e->components >= 1 && e->size >= 2 && e->data != nullptr) {
    int v = exif_get_short(e->data, exif_data_get_byte_order(ed));
    if (v >= 1 && v <= 8) orientation = v;
  }
  exif_data_unref(ed);
  return orientation;
}

}  // namespace daze::imageintake::formats
