// Tests of image uploads made normal: the byte limit first, header checks before pixels,
// fitting the profile, transparency, JPEGs turned upright, decoding work bounded.
#include <gtest/gtest.h>

#include "base/core/errors.h"
#include "services/imageintake/imageintake.h"
#include "support.h"

namespace daze::imageintake {
namespace {

using namespace testing;

// No test in this file cancels this context, so the refusals below are about the upload or the
// profile.
const Context kNormalizeCtx = Context::Background();

// The upload with zero bytes appended up to `size` (PNG readers stop at IEND).
std::string PaddedPNG(size_t size) {
  std::string png = SolidPNG(20, 10);
  // resize would cut the file if size were smaller than the PNG itself, so callers must pass a
  // larger one. The padding counts as part of the upload, which lets a small picture reach the
  // byte limit.
  png.resize(size, '\0');
  return png;
}

// The limit is 5 * 1024 * 1024 = 5242880 bytes and is itself allowed. The last case is no picture
// at all but is reported as too large, which shows that the length is checked before the format.
TEST(Normalize, ByteLimitComesFirst) {
  struct Case {
    const char* name;
    std::string data;
    std::string want;  // reason and detail, or "<ok>"
  } cases[] = {
      {"no bytes", "", "empty: no image data"},
      {"picture of exactly the limit", PaddedPNG(5242880), "<ok>"},
      {"picture one byte over", PaddedPNG(5242881), "too_large: image is 5242881 bytes, limit is 5242880"},
      {"no picture, one byte over", std::string(5242881, 'x'), "too_large: image is 5242881 bytes, limit is 5242880"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = Normalize(kNormalizeCtx, kAvatarSource, c.data);
    EXPECT_EQ(ReasonOf(r), c.want);
    if (r.ok()) Redecode(*r);
  }
}

TEST(Normalize, WebPOnlyUnderTheScreenshotProfile) {
  const std::string webp = Fixture("still.webp");
  // The explicit length 13 keeps the zero bytes inside the literal; without it the string would
  // end at the first one.
  const std::string gif = std::string("GIF89a\x10\x00\x10\x00\x80\x00\x00", 13) + std::string(40, '\0');
  // The format is refused by profile: these five turn away the same WebP file that kScreenshot
  // accepts below. The message names the formats the profile takes.
  for (const Profile& p : {kAvatarSource, kAvatar, kAvatarThumb, kLogoSource, kLogo}) {
    SCOPED_TRACE(p.Name);
    EXPECT_EQ(ReasonOf(Normalize(kNormalizeCtx, p, webp)), "unsupported_format: only PNG and JPEG images are accepted");
    EXPECT_EQ(ReasonOf(Normalize(kNormalizeCtx, p, gif)), "unsupported_format: only PNG and JPEG images are accepted");
  }
  auto r = Normalize(kNormalizeCtx, kScreenshot, webp);
  ASSERT_TRUE(r.ok()) << r.error().message();
  // The accepted WebP is stored as a JPEG, not in its own format.
  EXPECT_EQ(r->ContentType, "image/jpeg");
  Redecode(*r);
  EXPECT_EQ(ReasonOf(Normalize(kNormalizeCtx, kScreenshot, gif)),
            "unsupported_format: only PNG, JPEG, and WebP images are accepted");
}

// The frame header of a JPEG with its height and width replaced.
std::string WithJpegSize(std::string jpeg, uint16_t w, uint16_t h) {
  // FF C0 starts the frame header of a baseline JPEG and FF C2 that of a progressive one. After
  // the marker come two length bytes and one precision byte, so the height is at +5 and the width
  // at +7, both big-endian.
  size_t sof = jpeg.find("\xff\xc0");
  if (sof == std::string::npos) sof = jpeg.find("\xff\xc2");
  EXPECT_NE(sof, std::string::npos);
  // Height comes before width in the file, the reverse of the parameter order. A width of 6001 is
  // 0x1771 and is written as 17 71.
  jpeg[sof + 5] = static_cast<char>(h >> 8), jpeg[sof + 6] = static_cast<char>(h);
  jpeg[sof + 7] = static_cast<char>(w >> 8), jpeg[sof + 8] = static_cast<char>(w);
  return jpeg;
}

std::string WithChunkBeforeEnd(const std::string& png, const std::string& chunk) {
  // The last 12 bytes are the IEND chunk: length, type and CRC of four bytes each, with no data.
  // The new chunk has to go before it, because readers stop there.
  return png.substr(0, png.size() - 12) + chunk + png.substr(png.size() - 12);
}

// The oversized and zero-sized PNGs also lack an IDAT, which alone would give "header could not be
// read", as the 10x1 case shows. Getting the size message instead proves that the size is judged
// first. The width 0x80000000 does not fit a signed 32-bit int and must still be reported as
// 2147483648.
TEST(Normalize, HeaderChecksComeBeforeThePixels) {
  // Headers without any pixel data: decoding them would fail differently.
  const std::string row10(11, '\0');
  struct Case {
    const char* name;
    // The broken WebP needs kScreenshot, since the other profiles would refuse its format before
    // reading the header.
    Profile profile;
    std::string data;
    std::string want;
  } cases[] = {
      {"png 6001 wide", kAvatarSource, CraftPNG(6001, 10, 8, 2),
       "dimensions_too_large: image is 6001x10 px, limit is 6000 px per side"},
      {"png 6001 high", kLogoSource, CraftPNG(10, 6001, 8, 2),
       "dimensions_too_large: image is 10x6001 px, limit is 6000 px per side"},
      {"png beyond 31 bits", kAvatarSource, CraftPNG(0x80000000u, 1, 8, 2),
       "dimensions_too_large: image is 2147483648x1 px, limit is 6000 px per side"},
      {"jpeg 6001 wide", kAvatarSource, WithJpegSize(Fixture("colour.jpg"), 6001, 16),
       "dimensions_too_large: image is 6001x16 px, limit is 6000 px per side"},
      {"png zero wide", kAvatarSource, CraftPNG(0, 10, 8, 2), "corrupt: image reports a zero dimension"},
      {"png zero high", kAvatarSource, CraftPNG(10, 0, 8, 2), "corrupt: image reports a zero dimension"},
      {"jpeg zero high", kAvatarSource, WithJpegSize(Fixture("colour.jpg"), 16, 0),
       "corrupt: image reports a zero dimension"},
      {"png broken header", kAvatarSource, std::string("\x89PNG\r\n\x1a\n", 8) + "garbage that is no chunk",
       "corrupt: image header could not be read"},
      {"png bad bit depth", kAvatarSource, CraftPNG(10, 1, 7, 2), "corrupt: image header could not be read"},
      {"jpeg broken header", kAvatarSource, "\xff\xd8\xff\xe0 nothing of a JPEG follows",
       "corrupt: image header could not be read"},
      {"webp broken header", kScreenshot, std::string("RIFF\x20\x00\x00\x00WEBPVP8 garbage", 23),
       "corrupt: image header could not be read"},
      {"png without pixel data", kAvatarSource, CraftPNG(10, 1, 8, 2), "corrupt: image header could not be read"},
      {"png with broken pixel data", kAvatarSource, WithChunkBeforeEnd(CraftPNG(10, 1, 8, 2), Chunk("IDAT", "no zlib")),
       "corrupt: image could not be decoded"},
      {"png with too few rows", kAvatarSource, CraftPNG(10, 2, 8, 0, row10), "corrupt: image could not be decoded"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = Normalize(kNormalizeCtx, c.profile, c.data);
    EXPECT_EQ(ReasonOf(r), c.want);
  }
}

TEST(Normalize, AcceptsTheLargestPicture) {
  // 1-bit grey rows of zeros: a tiny file that decodes to 6000 × 6000 pixels.
  std::string rows;
  // At one bit per pixel a row is a filter byte and 6000 / 8 = 750 bytes. The zeros compress so
  // well that the file stays far below the byte limit.
  for (int y = 0; y < 6000; y++) rows += std::string(1 + 750, '\0');
  auto r = Normalize(kNormalizeCtx, kAvatarSource, CraftPNG(6000, 6000, 1, 0, rows));
  ASSERT_TRUE(r.ok()) << r.error().message();
  // A side of exactly 6000 is accepted, and the picture is then reduced to the 1024 limit of
  // kAvatarSource.
  EXPECT_EQ(r->Width, 1024);
  EXPECT_EQ(r->Height, 1024);
  EXPECT_EQ(At(Redecode(*r), 500, 500), (Pixel{0, 0, 0, 255}));
}

// The longer side is brought down to the profile's limit and the other follows in proportion,
// rounded to nearest: 2000 * 1024 / 3000 = 682.67 gives 683. For 5000x1 the height would be 0.24,
// but it is kept at 1 so that the picture does not vanish. 300x200 is below the limit and stays.
TEST(Normalize, FitsIntoTheProfileAndNeverEnlarges) {
  struct Case {
    Profile profile;
    int w, h;
    int want_w, want_h;
    const char* type;
  } cases[] = {
      {kAvatarSource, 3000, 2000, 1024, 683, "image/jpeg"},
      {kAvatarSource, 2000, 3000, 683, 1024, "image/jpeg"},
      {kAvatarSource, 300, 200, 300, 200, "image/jpeg"},
      {kLogoSource, 2000, 5, 1200, 3, "image/png"},
      {kLogoSource, 5000, 1, 1200, 1, "image/png"},
      {kScreenshot, 2560, 1440, 1920, 1080, "image/jpeg"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.profile.Name) + " " + std::to_string(c.w) + "x" + std::to_string(c.h));
    auto r = Normalize(kNormalizeCtx, c.profile, SolidPNG(c.w, c.h));
    ASSERT_TRUE(r.ok()) << r.error().message();
    EXPECT_EQ(r->Width, c.want_w);
    EXPECT_EQ(r->Height, c.want_h);
    EXPECT_EQ(r->ContentType, c.type);
    Image back = Redecode(*r);
    // Redecode has already recorded a failure when it returns an empty image, and an empty image
    // has no pixel to probe.
    if (!back.empty()) {
      EXPECT_TRUE(Near(At(back, c.want_w / 2, c.want_h / 2), {10, 120, 200, 255}, 2))
          << Show(At(back, c.want_w / 2, c.want_h / 2));
    }
  }
}

// The three profiles lack a name, have a side limit of 0, or ask for WebP output. The upload is
// empty too, so getting the profile's message instead of "no image data" shows that the profile is
// checked first.
TEST(Normalize, UnusableProfileIsRefusedFirst) {
  for (const Profile& p : {Profile{}, Profile{"side", Format::PNG, 0}, Profile{"webp", Format::WebP, 100}}) {
    SCOPED_TRACE(p.Name);
    EXPECT_EQ(ReasonOf(Normalize(kNormalizeCtx, p, "")), "encode_failed: no image profile was named");
  }
}

// Left half opaque blue, right half transparent (fixture rgba.png).
TEST(Normalize, TransparencyBecomesWhiteInJPEGAndStaysInPNG) {
  const std::string png = Fixture("rgba.png");
  auto jpeg = Normalize(kNormalizeCtx, kAvatarSource, png);
  ASSERT_TRUE(jpeg.ok()) << jpeg.error().message();
  Image j = Redecode(*jpeg);
  ASSERT_FALSE(j.empty());
  // Columns 4 and 28 lie well away from the border between the halves, where JPEG compression may
  // mix the colours.
  EXPECT_TRUE(Near(At(j, 4, 16), {0, 0, 255, 255}, 2)) << Show(At(j, 4, 16));
  EXPECT_TRUE(Near(At(j, 28, 16), {255, 255, 255, 255}, 2)) << Show(At(j, 28, 16));

  auto kept = Normalize(kNormalizeCtx, kLogoSource, png);
  ASSERT_TRUE(kept.ok()) << kept.error().message();
  Image k = Redecode(*kept);
  ASSERT_FALSE(k.empty());
  // PNG is lossless, so these comparisons are exact. The transparent half comes back with zero
  // colour as well as zero alpha.
  EXPECT_EQ(At(k, 4, 16), (Pixel{0, 0, 255, 255}));
  EXPECT_EQ(At(k, 28, 16), (Pixel{0, 0, 0, 0}));
}

// Averaging works on colours multiplied by their alpha. For opaque red beside transparent blue,
// red and alpha both average to 127, and dividing the alpha back out gives 255 again. Blue adds
// nothing because its alpha is 0. With plain averages the red would darken and the hidden blue
// would show.
TEST(Normalize, AveragesPremultipliedColours) {
  struct Case {
    const char* name;
    int w;  // fitted into 1200: 2400 halves (pairs of columns and rows), 1000 copies
    Pixel left, right;
    Pixel want;
  } cases[] = {
      // A fully transparent box gives four zero bytes, whatever colour it hides.
      {"transparent, copied", 1000, {200, 10, 10, 0}, {7, 99, 250, 0}, {0, 0, 0, 0}},
      {"transparent, averaged", 2400, {200, 10, 10, 0}, {7, 99, 250, 0}, {0, 0, 0, 0}},
      // A transparent neighbour lowers alpha, not the colour.
      {"half transparent", 2400, {255, 0, 0, 255}, {0, 0, 255, 0}, {255, 0, 0, 127}},
      {"red and blue", 2400, {255, 0, 0, 255}, {0, 0, 255, 255}, {127, 0, 127, 255}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Colours alternate by column, so when 2400 is halved each result pixel mixes one left and one
    // right column. The height 4 halves to 2 along with it.
    auto r = Normalize(kNormalizeCtx, kLogoSource, DrawPNG(c.w, c.w == 2400 ? 4 : 2, [&](int x, int) { return x % 2 ? c.right : c.left; }));
    ASSERT_TRUE(r.ok()) << r.error().message();
    Image back = Redecode(*r);
    ASSERT_FALSE(back.empty());
    if (c.w == 2400) {
      EXPECT_EQ(At(back, 0, 0), c.want) << Show(At(back, 0, 0));
      // The last pixel of the 1200x2 result, to catch errors at the far edge.
      EXPECT_EQ(At(back, 1199, 1), c.want) << Show(At(back, 1199, 1));
    } else {
      // At width 1000 nothing is averaged, so columns 0 and 1 still stand for left and right
      // separately.
      for (int x : {0, 1}) EXPECT_EQ(At(back, x, 0), c.want) << Show(At(back, x, 0));
    }
  }
}

// The stored quadrants of orient6.jpg are red, green / blue, yellow; its
// orientation tag is rewritten to each of the eight values.
TEST(Normalize, TurnsJPEGsUpright) {
  const std::string base = Fixture("orient6.jpg");
  // The IFD entry: tag 0x0112, type SHORT, count 1, value 6 (big-endian file).
  const std::string entry("\x01\x12\x00\x03\x00\x00\x00\x01\x00\x06", 10);
  const size_t at = base.find(entry);
  // The search must succeed, because `at` is used as an index into the file below.
  ASSERT_NE(at, std::string::npos);
  // The values index the colour array, so both must keep the same order.
  enum Q { R, G, B, Y };
  const Pixel colour[] = {{255, 0, 0, 255}, {0, 255, 0, 255}, {0, 0, 255, 255}, {255, 255, 0, 255}};
  struct Case {
    int orientation;
    int w, h;
    // Expected corners after turning. For orientation 6 the stored picture R G / B Y is turned a
    // quarter clockwise: the stored bottom left, B, becomes the top left and R the top right,
    // giving B R / Y G. Values 5 to 8 swap width and height.
    Q tl, tr, bl, br;
  } cases[] = {
      {1, 48, 32, R, G, B, Y}, {2, 48, 32, G, R, Y, B}, {3, 48, 32, Y, B, G, R}, {4, 48, 32, B, Y, R, G},
      {5, 32, 48, R, B, G, Y}, {6, 32, 48, B, R, Y, G}, {7, 32, 48, Y, G, B, R}, {8, 32, 48, G, Y, R, B},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("orientation " + std::to_string(c.orientation));
    std::string jpeg = base;
    // Byte 9 of the entry is the low byte of the big-endian value; the high byte stays 0.
    jpeg[at + 9] = static_cast<char>(c.orientation);
    auto r = Normalize(kNormalizeCtx, kAvatarSource, jpeg);
    ASSERT_TRUE(r.ok()) << r.error().message();
    EXPECT_EQ(r->Width, c.w);
    EXPECT_EQ(r->Height, c.h);
    EXPECT_EQ(r->Bytes.find("Exif"), std::string::npos);  // no metadata is written
    Image up = Redecode(*r);
    ASSERT_FALSE(up.empty());
    // The probes are four pixels in from each corner, clear of the borders between quadrants. For
    // width 48 the right one is at 43, with 47 the last column.
    const struct {
      int x, y;
      Q q;
    } corners[] = {{4, 4, c.tl}, {c.w - 5, 4, c.tr}, {4, c.h - 5, c.bl}, {c.w - 5, c.h - 5, c.br}};
    for (const auto& k : corners) {
      EXPECT_TRUE(Near(At(up, k.x, k.y), colour[k.q], 3)) << k.x << "," << k.y << " " << Show(At(up, k.x, k.y));
    }
  }
}

// The progressive fixture with copies of its first scan (and the Huffman
// tables before it) added before the end marker, to `scans` scans in all. A
// repeated first scan decodes the same way each time.
std::string WithScans(const std::string& jpeg, int scans) {
  int have = 0;
  // Counts the start-of-scan markers. Compressed data follows a literal FF with 00, so FF DA does
  // not turn up inside a scan by chance.
  for (size_t p = jpeg.find("\xff\xda"); p != std::string::npos; p = jpeg.find("\xff\xda", p + 2)) have++;
  const size_t sos = jpeg.find("\xff\xda"), tables = jpeg.find("\xff\xc4");
  // The first scan ends where the next table or scan begins, whichever is earlier. If one of them
  // is not found, npos is the largest value and min picks the other.
  const size_t next = std::min(jpeg.find("\xff\xc4", sos), jpeg.find("\xff\xda", sos + 2));
  EXPECT_LT(tables, sos);
  EXPECT_NE(next, std::string::npos);
  const std::string first = jpeg.substr(tables, next - tables);
  const size_t end = jpeg.rfind("\xff\xd9");
  // The end marker is cut off here and put back at the end, since data after it would not count as
  // part of the picture. If the file already has `scans` scans or more, nothing is added.
  std::string out = jpeg.substr(0, end);
  for (int i = have; i < scans; i++) out += first;
  return out + "\xff\xd9";
}

TEST(Normalize, BoundsTheDecodingWork) {
  const std::string progressive = Fixture("progressive.jpg");
  struct Case {
    const char* name;
    Profile profile;
    std::string data;
    std::string want;
    // Both refusals have the same outward reason and detail, so the cause is what shows that the
    // intended limit was hit.
    std::string cause;
  } cases[] = {
      {"progressive, 100 scans", kAvatarSource, WithScans(progressive, 100), "<ok>", ""},
      {"progressive, 101 scans", kAvatarSource, WithScans(progressive, 101), "corrupt: image could not be decoded",
       "jpeg: progressive JPEG has more than 100 scans"},
      {"animated webp", kScreenshot, Fixture("animated.webp"), "corrupt: image could not be decoded",
       "webp: animated pictures are not accepted"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = Normalize(kNormalizeCtx, c.profile, c.data);
    EXPECT_EQ(ReasonOf(r), c.want) << (r.ok() ? "" : r.error().message());
    if (!r.ok()) {
      // Must stop the test when the count is wrong, because the next line reads the first cause.
      ASSERT_EQ(r.error().causes().size(), 1u);
      EXPECT_EQ(r.error().causes()[0].message(), c.cause);
    }
  }
}

TEST(Normalize, FixturesDecodeToTheirColours) {
  struct Probe {
    int x, y;
    Pixel want;
  };
  // The depth is that of the decoded image: palette, CMYK and WebP files come out with 8 bits per
  // channel, and the 16-bit PNG keeps 16.
  struct Case {
    const char* file;
    int depth;
    std::vector<Probe> probes;
  } cases[] = {
      {"grey.png", 8, {{3, 3, {128, 128, 128, 255}}}},
      {"palette_trns.png", 8, {{3, 3, {255, 0, 0, 255}}, {20, 3, {0, 0, 0, 0}}}},
      {"rgb16.png", 16, {{3, 3, {0x12, 0x56, 0x9a, 255}}}},
      {"rgba.png", 8, {{3, 3, {0, 0, 255, 255}}, {20, 3, {0, 0, 0, 0}}}},
      {"colour.jpg", 8, {{8, 8, {255, 128, 0, 255}}}},
      {"cmyk.jpg", 8, {{8, 8, {255, 0, 0, 255}}}},
      {"progressive.jpg", 8, {{16, 0, {255, 0, 0, 255}}, {16, 31, {0, 0, 255, 255}}}},
      {"still.webp", 8, {{3, 3, {0, 0, 255, 255}}, {20, 3, {0, 0, 0, 0}}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    auto img = DecodeStored(kNormalizeCtx, Fixture(c.file));
    ASSERT_TRUE(img.ok()) << img.error().message();
    EXPECT_EQ(img->depth(), c.depth);
    for (const Probe& p : c.probes) {
      // At reduces 16-bit samples to their high byte, which is why 0x1234 is expected as 0x12 in
      // the table.
      EXPECT_TRUE(Near(At(*img, p.x, p.y), p.want, 1)) << p.x << "," << p.y << " " << Show(At(*img, p.x, p.y));
    }
  }
  // 16-bit samples are kept, and read premultiplied at full precision.
  auto deep = DecodeStored(kNormalizeCtx, Fixture("rgb16.png"));
  ASSERT_TRUE(deep.ok());
  // The pixel is opaque, so premultiplying leaves its colours unchanged and the full 16-bit values
  // can be compared directly.
  const RGBA64 c = deep->At(5, 5);
  EXPECT_EQ((std::array<uint32_t, 4>{c.r, c.g, c.b, c.a}), (std::array<uint32_t, 4>{0x1234, 0x5678, 0x9abc, 0xffff}));
}

// The message is built from the prefix, reason, detail and, if there is one, the text of the
// cause. An empty upload fails without a cause; a broken header carries the decoder's error as its
// single cause.
TEST(Errors, TextReasonAndCause) {
  auto plain = Normalize(kNormalizeCtx, kAvatarSource, "");
  ASSERT_FALSE(plain.ok());
  EXPECT_EQ(plain.error().message(), "imageintake: empty: no image data");
  EXPECT_TRUE(plain.error().causes().empty());

  auto caused = Normalize(kNormalizeCtx, kAvatarSource, std::string("\x89PNG\r\n\x1a\n", 8) + "garbage that is no chunk");
  ASSERT_FALSE(caused.ok());
  ASSERT_EQ(caused.error().causes().size(), 1u);
  EXPECT_EQ(caused.error().message(),
            "imageintake: corrupt: image header could not be read: " + caused.error().causes()[0].message());

  // Found through wrapping, by reason rather than text.
  const daze::Error wrapped = Wrap(caused.error(), "logo upload");
  // AsError looks through the wrapping and returns null if it finds no intake error. Cancellation
  // is not one, so callers can tell it apart from a bad picture.
  const Error* e = AsError(wrapped);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->Reason, Reason::Corrupt);
  EXPECT_EQ(AsError(ErrCanceled), nullptr);
}

}  // namespace
}  // namespace daze::imageintake
