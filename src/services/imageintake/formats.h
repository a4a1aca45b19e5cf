// One reader and writer per picture format, behind codec.h. Each library's
// longjmp error path stays inside one C-style function of its file.
#pragma once

#include <string>
#include <string_view>

#include "base/core/error.h"
#include "services/imageintake/codec.h"

namespace daze::imageintake::formats {

// The JPEG orientation tag (1 to 8; 1 when absent or unreadable).
struct JpegHeader {
  int64_t width = 0;
  int64_t height = 0;
  int orientation = 1;
};
struct JpegPicture {
  Image image;  // as stored, not yet turned
  int orientation = 1;
};

Result<Header> PngHeader(std::string_view data);
Result<Image> PngDecode(std::string_view data);
Result<std::string> PngEncode(const Image& img);

Result<JpegHeader> JpegReadHeader(std::string_view data);
Result<JpegPicture> JpegDecode(std::string_view data);
Result<std::string> JpegEncode(const Image& img, int quality);

Result<Header> WebpHeader(std::string_view data);
Result<Image> WebpDecode(std::string_view data);

// The orientation tag of an APP1 "Exif" payload; 1 when there is none.
int ExifOrientation(const unsigned char* data, size_t size);

}  // namespace daze::imageintake::formats
