// Tests of what is made from a stored image: what the system never writes refused, square
// crops scaled to the profile, backdrop notation, transparency flattened onto it.
#include <gtest/gtest.h>

#include "services/imageintake/imageintake.h"
#include "support.h"

namespace daze::imageintake {
namespace {

using namespace testing;

// Nothing in these tests cancels this context, so a failure comes from the input and not from a
// cancelled wait for a decoding slot.
const Context kCtx = Context::Background();

// A failed decode is recorded without ending the test, and the caller goes on with an empty Image.
// gtest evaluates the streamed text only when the check fails, so error() is not called on a good
// result.
Image Decoded(const std::string& bytes) {
  auto img = DecodeStored(kCtx, bytes);
  EXPECT_TRUE(img.ok()) << img.error().message();
  return img.ok() ? std::move(img).value() : Image();
}

// The inputs get further step by step. The broken header starts with a valid PNG signature, and
// the two size cases have no IDAT, so their size must be judged before pixels are read. The last
// case declares two grey rows of 1 + 10 bytes but supplies 11 bytes, which is one row.
TEST(DecodeStored, RefusesWhatThisSystemNeverWrites) {
  struct Case {
    const char* name;
    std::string data;
    std::string want;
  } cases[] = {
      {"no bytes", "", "empty: no image data"},
      {"gif", "GIF89a\x01\x00\x01\x00", "corrupt: the stored image is not a PNG or JPEG"},
      {"text", "hello", "corrupt: the stored image is not a PNG or JPEG"},
      {"broken header", std::string("\x89PNG\r\n\x1a\n", 8) + "no chunk here at all",
       "corrupt: the stored image header could not be read"},
      {"too wide", CraftPNG(6001, 10, 8, 2), "corrupt: the stored image reports an impossible size"},
      {"zero high", CraftPNG(10, 0, 8, 2), "corrupt: the stored image reports an impossible size"},
      {"cut pixel data", CraftPNG(10, 2, 8, 0, std::string(11, '\0')), "corrupt: the stored image could not be decoded"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // ReasonOf turns a success into "<ok>", so an input accepted by mistake shows up as a plain
    // text mismatch.
    EXPECT_EQ(ReasonOf(DecodeStored(kCtx, c.data)), c.want);
  }
}

// The side is the shorter edge and the offset is half the difference, rounded down: 1000x600 gives
// (1000 - 600) / 2 = 200, and 101x100 gives 1 / 2 = 0.
TEST(Crop, CenteredSquare) {
  struct Case {
    int w, h;
    Rect want;
  } cases[] = {
      {1000, 600, {200, 0, 600}}, {600, 1000, {0, 200, 600}}, {101, 100, {0, 0, 100}}, {80, 80, {0, 0, 80}},
  };
  for (const Case& c : cases) {
    Rect r = CenteredSquare(c.w, c.h);
    // Arrays give gtest something it can compare and print. The outer parentheses keep the commas
    // inside the braces from splitting the macro's arguments.
    EXPECT_EQ((std::array<int, 3>{r.X, r.Y, r.Size}), (std::array<int, 3>{c.want.X, c.want.Y, c.want.Size}))
        << c.w << "x" << c.h;
  }
}

// A 31-pixel square lies inside the picture and is still refused, so 32 is the smallest side
// accepted. At x = 68 the right edge is 68 + 32 = 100, which fits; at 69 it is 101. In the last
// case x + size exceeds the largest 32-bit int, so a bounds check that simply adds them could wrap
// round and accept it.
TEST(Crop, SquareMustLieInsideAndBeLargeEnough) {
  Image img = Decoded(SolidPNG(100, 100));
  struct Case {
    Rect rect;
    std::string want;
  } cases[] = {
      {{0, 0, 31}, "crop_out_of_bounds: crop 31x31 at 0,0 does not fit inside a 100x100 image"},
      {{68, 0, 32}, "<ok>"},  // right edge on the picture's width
      {{0, 68, 32}, "<ok>"},
      {{69, 0, 32}, "crop_out_of_bounds: crop 32x32 at 69,0 does not fit inside a 100x100 image"},
      {{0, 69, 32}, "crop_out_of_bounds: crop 32x32 at 0,69 does not fit inside a 100x100 image"},
      {{-1, 0, 40}, "crop_out_of_bounds: crop 40x40 at -1,0 does not fit inside a 100x100 image"},
      {{0, 0, 101}, "crop_out_of_bounds: crop 101x101 at 0,0 does not fit inside a 100x100 image"},
      {{2147483600, 0, 64}, "crop_out_of_bounds: crop 64x64 at 2147483600,0 does not fit inside a 100x100 image"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.want);
    auto r = CropDecoded(img, c.rect, kAvatar);
    EXPECT_EQ(ReasonOf(r), c.want);
    if (r.ok()) {
      // The 32-pixel crop keeps its size, although kAvatar allows up to 512.
      EXPECT_EQ(r->Width, 32);
    }
  }
  // The square fits the picture, so the unnamed profile is what gets refused.
  EXPECT_EQ(ReasonOf(CropDecoded(img, {0, 0, 50}, Profile{})), "encode_failed: no image profile was named");
}

// The centred square of the wide picture has side 600 and shrinks to 512 or 128. The small one has
// side 100, below both limits, and stays at 100.
TEST(Crop, ScalesToTheProfileAndNeverEnlarges) {
  Image wide = Decoded(SolidPNG(1000, 600));
  Image small = Decoded(SolidPNG(100, 100));
  struct Case {
    const Image* img;
    Profile profile;
    int want;
  } cases[] = {
      {&wide, kAvatar, 512}, {&wide, kAvatarThumb, 128}, {&small, kAvatar, 100}, {&small, kAvatarThumb, 100},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.profile.Name) + " of " + std::to_string(c.img->width()));
    auto r = CropDecoded(*c.img, CenteredSquare(c.img->width(), c.img->height()), c.profile);
    ASSERT_TRUE(r.ok()) << r.error().message();
    EXPECT_EQ(r->Width, c.want);
    EXPECT_EQ(r->Height, c.want);
    EXPECT_EQ(r->ContentType, "image/jpeg");
    Redecode(*r);
  }
}

// Each crop covers exactly one quadrant, and at 40 pixels it is not rescaled, so the result should
// be a single colour.
TEST(Crop, CutsTheSquareAtItsOffset) {
  // Four 40-pixel quadrants: red, green / blue, white.
  const Pixel quadrant[2][2] = {{{255, 0, 0, 255}, {0, 255, 0, 255}}, {{0, 0, 255, 255}, {255, 255, 255, 255}}};
  Image img = Decoded(DrawPNG(80, 80, [&](int x, int y) { return quadrant[y / 40][x / 40]; }));
  for (int qy : {0, 1}) {
    for (int qx : {0, 1}) {
      auto r = CropDecoded(img, {qx * 40, qy * 40, 40}, kAvatar);
      ASSERT_TRUE(r.ok()) << r.error().message();
      Image back = Redecode(*r);
      ASSERT_FALSE(back.empty());
      // The probes sit two pixels in from the edges (40 - 1 - 2 = 37). A crop shifted by three
      // pixels would bring a neighbouring colour under one of them. The tolerance of 3 allows for
      // JPEG loss.
      for (auto [x, y] : {std::pair{2, 2}, {37, 2}, {2, 37}, {37, 37}}) {
        EXPECT_TRUE(Near(At(back, x, y), quadrant[qy][qx], 3)) << qx << "," << qy << " at " << x << "," << y;
      }
    }
  }
}

// An empty optional means the text is refused, while an empty string is a valid answer meaning no
// backdrop. Blank text gives the latter. Accepted colours are trimmed and put in lower case.
TEST(Backdrop, Notation) {
  struct Case {
    const char* text;
    std::optional<std::string> want;
  } cases[] = {
      {"", ""},           {"   ", ""},      {" #FFAA00 ", "#ffaa00"}, {"#0a0B0c", "#0a0b0c"},
      {"#fff", {}},       {"red", {}},      {"#ff000080", {}},        {"ffaa00", {}},
      {"#ffaa0g", {}},    {"# ffaa0", {}},  {"##ffaa0", {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(NormalizeBackdrop(c.text), c.want) << '"' << c.text << '"';
  }
  // Tabs and newlines are trimmed as well. The hex pairs FF, aa and 01 become 255, 170 and 1, and
  // the alpha is opaque.
  auto color = ParseBackdrop("\t#FFaa01\n");
  ASSERT_TRUE(color.has_value());
  EXPECT_EQ((Pixel{color->R, color->G, color->B, color->A}), (Pixel{255, 170, 1, 255}));
  // Empty text passes NormalizeBackdrop, but there is no colour to parse from it.
  EXPECT_FALSE(ParseBackdrop("").has_value());
}

TEST(Flatten, BackdropFillsTransparency) {
  // Columns: opaque blue, transparent, half-transparent red.
  const std::string logo = DrawPNG(30, 10, [](int x, int) -> Pixel {
    if (x < 10) return {0, 0, 255, 255};
    if (x < 20) return {0, 0, 0, 0};
    return {255, 0, 0, 128};
  });
  struct Case {
    const char* backdrop;
    // Expected pixels for the three columns. Half-transparent red has alpha 128, so the backdrop
    // keeps a share of 127/255: over white, green and blue become 127, and over black, red becomes
    // 128. Without a backdrop the pixels keep their alpha.
    Pixel blue, clear, half;
  } cases[] = {
      {"", {0, 0, 255, 255}, {0, 0, 0, 0}, {255, 0, 0, 128}},
      {"#ffffff", {0, 0, 255, 255}, {255, 255, 255, 255}, {255, 127, 127, 255}},
      {"#000000", {0, 0, 255, 255}, {0, 0, 0, 255}, {128, 0, 0, 255}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.backdrop);
    auto r = Flatten(kCtx, logo, c.backdrop);
    ASSERT_TRUE(r.ok()) << r.error().message();
    EXPECT_EQ(r->ContentType, "image/png");
    EXPECT_EQ(r->Width, 30);
    EXPECT_EQ(r->Height, 10);
    Image back = Redecode(*r);
    ASSERT_FALSE(back.empty());
    // The probes at x = 5, 15 and 25 are in the middle of the 10-pixel columns. PNG is lossless,
    // so opaque and clear areas must match exactly; the blended one may differ by 1 through
    // rounding.
    EXPECT_TRUE(Near(At(back, 5, 5), c.blue, 0)) << Show(At(back, 5, 5));
    EXPECT_TRUE(Near(At(back, 15, 5), c.clear, 0)) << Show(At(back, 15, 5));
    EXPECT_TRUE(Near(At(back, 25, 5), c.half, 1)) << Show(At(back, 25, 5));
  }
  // Each call below has one bad argument, so the reason shows which one was refused.
  EXPECT_EQ(ReasonOf(Flatten(kCtx, logo, "red")), "bad_backdrop: a logo backdrop must be a colour written as #rrggbb");
  EXPECT_EQ(ReasonOf(Flatten(kCtx, "", "#ffffff")), "empty: no image data");
  EXPECT_EQ(ReasonOf(Flatten(kCtx, "not a picture", "")), "corrupt: the stored image is not a PNG or JPEG");
}

}  // namespace
}  // namespace daze::imageintake
