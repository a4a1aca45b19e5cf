// Image intake: turns an uploaded picture into a stored rendition and derives
// further renditions from a stored one. Pure computation over bytes: no
// database, no blob store, no clock.
//
// Only PNG, JPEG and (where a profile allows it) WebP are taken, recognised by
// their first bytes. An upload is bounded by its byte count, then by the pixel
// size its header declares before any pixel data is decoded; a JPEG's
// orientation tag is applied; pictures are scaled with our own box filter and
// never enlarged; and every picture is re-encoded, so nothing of an uploaded
// file but its pixels survives. At most two full decodes run at once in the
// process; the others wait under their context.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/core/context.h"
#include "base/core/error.h"
#include "services/imageintake/codec.h"

namespace daze::imageintake {

// An output rendition: the format written, the side of the square box an
// upload is fitted into (and the largest side of a cut square), and whether
// Normalize takes WebP.
struct Profile {
  std::string_view Name;
  imageintake::Format Format = imageintake::Format::Unknown;
  int MaxSide = 0;
  bool AcceptWebP = false;
};

inline constexpr Profile kAvatarSource{"avatar-source", Format::JPEG, 1024, false};  // kept upload of a party photo
inline constexpr Profile kAvatar{"avatar", Format::JPEG, 512, false};                // square party photo
inline constexpr Profile kAvatarThumb{"avatar-thumb", Format::JPEG, 128, false};     // square party thumbnail
inline constexpr Profile kLogoSource{"logo-source", Format::PNG, 1200, false};       // kept upload of the logo
inline constexpr Profile kLogo{"logo", Format::PNG, 1200, false};                    // the flattened logo
inline constexpr Profile kScreenshot{"screenshot", Format::JPEG, 1920, true};        // feedback screenshot

inline constexpr int64_t kMaxUploadBytes = 5242880;
inline constexpr int kMaxSide = 6000;  // pixels on either side, uploaded or stored
inline constexpr int kMinCropSide = 32;
inline constexpr int kJPEGQuality = 88;

// An encoded picture, owned by the caller.
struct Encoded {
  std::string Bytes;
  std::string ContentType;  // "image/png" or "image/jpeg"
  int Width = 0;
  int Height = 0;
};

// A square in a picture's pixel coordinates.
struct Rect {
  int X = 0;
  int Y = 0;
  int Size = 0;
  // At least kMinCropSide on a side and wholly inside width × height.
  bool Valid(int width, int height) const;
};

enum class Reason {
  Empty,               // "empty"
  TooLarge,            // "too_large"
  UnsupportedFormat,   // "unsupported_format"
  Corrupt,             // "corrupt"
  DimensionsTooLarge,  // "dimensions_too_large"
  CropOutOfBounds,     // "crop_out_of_bounds"
  BadBackdrop,         // "bad_backdrop"
  EncodeFailed,        // "encode_failed"
};
std::string_view ReasonText(Reason r);

// The payload of every failure of this package. The error's text is
// "imageintake: <reason>: <detail>[: <cause>]"; the decoder's or encoder's own
// error is the wrapped cause. Callers read `Reason`, never the text.
struct Error {
  imageintake::Reason Reason;
  std::string Detail;
};
// The intake failure in err's chain, or null.
const Error* AsError(const daze::Error& err);

// Checks an upload and re-encodes it under a profile. The context bounds the
// wait for a decode slot; its end is returned as is.
Result<Encoded> Normalize(const Context& ctx, const Profile& profile, std::string_view data);

// Decodes a picture this system stored itself (no byte limit).
Result<Image> DecodeStored(const Context& ctx, std::string_view data);

// Cuts a square out of a decoded picture, scales it to at most the profile's
// side and encodes it.
Result<Encoded> CropDecoded(const Image& img, Rect rect, const Profile& profile);

// The largest centred square of width × height (the default photo frame).
Rect CenteredSquare(int width, int height);

// Composites a stored logo onto an optional backdrop colour ("" for none) and
// encodes it as PNG at the logo's own size.
Result<Encoded> Flatten(const Context& ctx, std::string_view data, std::string_view backdrop);

struct Color {
  uint8_t R = 0, G = 0, B = 0, A = 0;
};
// "#rrggbb" (either case, white space around allowed) as an opaque colour.
std::optional<Color> ParseBackdrop(std::string_view text);
// The backdrop in the stored form "#rrggbb" (lower case); "" for a blank text;
// nothing when ParseBackdrop refuses it.
std::optional<std::string> NormalizeBackdrop(std::string_view text);

}  // namespace daze::imageintake
