// Renditions derived from stored pictures: decoding, square crops, the
// flattened logo and the backdrop notation.
#include <algorithm>

#include <fmt/format.h>

#include "base/core/text.h"
#include "services/imageintake/imageintake.h"
#include "services/imageintake/internal.h"

namespace daze::imageintake {
namespace {

using internal::Fail;
using internal::Reject;

// The checks that need no pixels: the format of stored bytes.
Result<Format> StoredFormat(std::string_view data) {
  if (data.empty()) return Reject(Reason::Empty, "no image data");
  const Format format = Sniff(data);
  if (format == Format::Unknown) return Reject(Reason::Corrupt, "the stored image is not a PNG or JPEG");
  auto header = ReadHeader(format, data);
  if (!header) return Fail(Reason::Corrupt, "the stored image header could not be read", header.error());
  // The sides are checked from the header, before any memory is taken for pixels.
  if (header->width < 1 || header->height < 1 || header->width > kMaxSide || header->height > kMaxSide) {
    return Reject(Reason::Corrupt, "the stored image reports an impossible size");
  }
  return format;
}

// Expects the caller to hold a decode slot already. Any decoder error becomes Reason::Corrupt with
// the original error attached.
Result<Image> DecodeStoredPixels(Format format, std::string_view data) {
  auto img = Decode(format, data);
  if (!img) return Fail(Reason::Corrupt, "the stored image could not be decoded", img.error());
  return img;
}

// Returns -1 for anything that is not a hex digit, which ParseBackdrop tests for before it
// combines two digits.
int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

Result<Image> DecodeStored(const Context& ctx, std::string_view data) {
  DAZE_ASSIGN_OR_RETURN(Format format, StoredFormat(data));
  // The slot is taken only after the cheap checks, so unusable data does not wait for one. It is a
  // named variable because it has to live until the function returns, past the decoding.
  DAZE_ASSIGN_OR_RETURN(internal::DecodeGate::Slot slot, internal::Decodes().Acquire(ctx));
  return DecodeStoredPixels(format, data);
}

Rect CenteredSquare(int width, int height) {
  const int side = std::min(width, height);
  // When the difference is odd the spare pixel falls on the right or at the bottom: 7x4 gives side
  // 4 at 1,0, leaving one column on the left and two on the right.
  return Rect{(width - side) / 2, (height - side) / 2, side};
}

Result<Encoded> CropDecoded(const Image& img, Rect rect, const Profile& profile) {
  DAZE_RETURN_IF_ERROR(internal::CheckProfile(profile));
  const int w = img.width(), h = img.height();
  // This must come before resampling, which is handed the rectangle as the area to read.
  if (!rect.Valid(w, h)) {
    return Reject(Reason::CropOutOfBounds, fmt::format("crop {}x{} at {},{} does not fit inside a {}x{} image",
                                                       rect.Size, rect.Size, rect.X, rect.Y, w, h));
  }
  // The smaller of the two sides means a crop is reduced but never enlarged: with a MaxSide of
  // 512, a crop of 2000 gives 512 and one of 300 stays 300.
  const int side = std::min(rect.Size, profile.MaxSide);
  Image scaled = internal::Resample({&img, rect.X, rect.Y, rect.Size, rect.Size}, side, side);
  return internal::Encode(profile, scaled, side, side);
}

Result<Encoded> Flatten(const Context& ctx, std::string_view data, std::string_view backdrop) {
  DAZE_ASSIGN_OR_RETURN(Format format, StoredFormat(data));
  DAZE_ASSIGN_OR_RETURN(internal::DecodeGate::Slot slot, internal::Decodes().Acquire(ctx));
  DAZE_ASSIGN_OR_RETURN(Image logo, DecodeStoredPixels(format, data));
  // The new canvas is fully transparent, so without a backdrop the logo keeps its transparency. A
  // backdrop fills it with alpha 255, and compositing over an opaque canvas leaves it opaque.
  Image canvas = Image::New(logo.width(), logo.height(), 8);
  if (!backdrop.empty()) {
    auto color = ParseBackdrop(backdrop);
    // The backdrop is parsed only after decoding, so when both the data and the colour are bad,
    // the error is about the data.
    if (!color) return Reject(Reason::BadBackdrop, "a logo backdrop must be a colour written as #rrggbb");
    Fill(canvas, color->R, color->G, color->B, 255);
  }
  CompositeOver(canvas, logo);
  return internal::Encode(kLogo, canvas, logo.width(), logo.height());
}

std::optional<Color> ParseBackdrop(std::string_view text) {
  text = TrimSpace(text);
  // Exactly seven characters are required, so the short form "#abc" and forms with alpha are
  // refused. The length test also keeps the indexing below within the text.
  if (text.size() != 7 || text[0] != '#') return std::nullopt;
  uint8_t rgb[3];
  for (int i = 0; i < 3; i++) {
    // Channel i takes characters 1+2i and 2+2i. In "#1a2b3c" the second channel reads '2' and 'b',
    // giving 2·16 + 11 = 43.
    const int hi = HexDigit(text[1 + 2 * i]), lo = HexDigit(text[2 + 2 * i]);
    if (hi < 0 || lo < 0) return std::nullopt;
    rgb[i] = static_cast<uint8_t>(hi * 16 + lo);
  }
  return Color{rgb[0], rgb[1], rgb[2], 255};
}

// The two kinds of nothing differ: an empty string means that no backdrop was given, while nullopt
// means the text is not a colour. Valid text comes back trimmed and in lower case, so " #AABBCC "
// gives "#aabbcc".
std::optional<std::string> NormalizeBackdrop(std::string_view text) {
  text = TrimSpace(text);
  if (text.empty()) return std::string();
  auto color = ParseBackdrop(text);
  if (!color) return std::nullopt;
  return fmt::format("#{:02x}{:02x}{:02x}", color->R, color->G, color->B);
}

}  // namespace daze::imageintake
