// Element screenshots: the band chosen from the probe's marks, the crop onto
// white, and whole screenshots through the real worker in the sandbox.
#include "print/typst/screenshot.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "print/render/codec.h"
#include "services/imageintake/codec.h"
#include "testlib/typsttest.h"

namespace daze::typst {
namespace {

using ::testing::ElementsAre;
using ::testing::StartsWith;

// The height of an A4 page in points: 297 mm / 25.4 * 72 = 841.89.
constexpr double kA4Height = 841.89;

// A band runs from 30 pt above an element's start mark to 30 pt below its end mark: "top" at 10 to
// 60 gives -20 to 90. It is not cut off at the page's upper edge here; Crop does that.
TEST(FindBand, FromTheMarks) {
  const Probe probe{3, kA4Height,
                    {
                        {"h", "start", 1, 20}, {"h", "end", 1, 40},    // a running header, on every page
                        {"top", "start", 1, 10}, {"top", "end", 1, 60},
                        {"lone", "start", 1, 300},                       // no end mark
                        {"late", "end", 1, 90},                          // an end before its start
                        {"late", "start", 1, 100}, {"late", "end", 1, 80}, {"late", "end", 1, 250},
                        {"h", "start", 2, 20}, {"h", "end", 2, 40},
                        {"long", "start", 2, 500}, {"long", "end", 3, 100},
                        {"h", "start", 3, 20}, {"h", "end", 3, 40},
                    }};
  // With an empty id the page number chooses a whole page and is brought into 1 to 3. With an id
  // the marks decide: "top" is asked for on page 3 and found on page 1. "lone" has no end mark and
  // uses its start for both edges, and "long" ends on a later page, so its band runs to the foot
  // of page 2.
  struct Case {
    std::string id;
    int page;
    Band want;
  } cases[] = {
      {"", 0, {1, 0, kA4Height}},
      {"", 2, {2, 0, kA4Height}},
      {"", 99, {3, 0, kA4Height}},
      {"top", 3, {1, -20, 90}},
      {"lone", 0, {1, 270, 330}},
      {"late", 0, {1, 70, 280}},
      {"long", 0, {2, 470, kA4Height}},
      {"h", 3, {1, -10, 70}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id + " " + std::to_string(c.page));
    Result<Band> got = FindBand(probe, c.id, c.page);
    ASSERT_TRUE(got.ok()) << got.error().message();
    EXPECT_EQ(got->Page, c.want.Page);
    EXPECT_DOUBLE_EQ(got->Top, c.want.Top);
    EXPECT_DOUBLE_EQ(got->Bottom, c.want.Bottom);
  }
  EXPECT_EQ(FindBand(probe, "x", 1).error().message(), "es gibt auf keiner Seite ein Element \"x\"");
  // "end" occurs in the marks as an edge but not as an id, so the search must not match it.
  EXPECT_EQ(FindBand(probe, "end", 1).error().message(), "es gibt auf keiner Seite ein Element \"end\"");
  EXPECT_EQ(FindBand(Probe{0, 100, {}}, "", 5).value().Page, 1);  // a count below 1 counts as 1
}

// The input holds two JSON values in a row. The first is decoded and the second must neither
// change the result nor cause an error.
TEST(DecodeProbe, FirstValueOnly) {
  Result<Probe> p = DecodeProbe(R"({"pages":2,"width":595.2,"height":841.5,"marks":[)"
                                R"({"id":"a","edge":"start","page":2,"x":56.7,"y":70.25}]}
{"ignored":true})");
  ASSERT_TRUE(p.ok()) << p.error().message();
  EXPECT_EQ(p->Pages, 2);
  EXPECT_DOUBLE_EQ(p->Height, 841.5);
  ASSERT_EQ(p->Marks.size(), 1u);
  EXPECT_EQ(p->Marks[0].ID, "a");
  EXPECT_EQ(p->Marks[0].Edge, "start");
  EXPECT_EQ(p->Marks[0].Page, 2);
  EXPECT_DOUBLE_EQ(p->Marks[0].Y, 70.25);
  // In turn: no value at all, an array instead of an object, a string as page count, a fractional
  // page number, and an object in place of the list of marks.
  for (const char* bad : {"", "[1]", R"({"pages":"2"})", R"({"marks":[{"page":1.5}]})", R"({"marks":{}})"}) {
    EXPECT_THAT(DecodeProbe(bad).error().message(), StartsWith("typst: decode probe: ")) << bad;
  }
}

// A transparent page 10 pixels wide with row y painted (y, 0, 0, alpha 128).
std::string Page(int height) {
  // The red value of a painted pixel is its row number, so a crop shows which row it began with.
  // This works up to a height of 256, beyond which the number no longer fits the byte.
  imageintake::Image img = imageintake::Image::New(10, height);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < 10; ++x) {
      uint8_t* p = img.Row8(y) + 4 * x;
      // Only the right half is painted. Columns 0 to 4 stay transparent and later show the plain
      // white ground.
      if (x >= 5) p[0] = static_cast<uint8_t>(y), p[3] = 128;
    }
  }
  return *imageintake::EncodePNG(img);
}

TEST(Crop, RowsOfTheBandOnWhite) {
  const std::string page = Page(200);
  // At 110 pixels per 72 points a band from 10 to 20 pt covers 15.28 to 30.56, rounded down to
  // rows 15 to 30. Both ends count, which makes 16 rows. From 100 pt the first row is 152, and the
  // 200 rows of the page leave 48.
  struct Case {
    double top, bottom;
    int first, rows;
  } cases[] = {
      {0, 72, 0, 111},      // rows 0 to 110
      {-20, 10, 0, 16},     // never above the image
      {10, 20, 15, 16},     // 15.27 -> 15, 30.56 -> 30
      {100, 1000, 152, 48}, // never below it
      {100, 50, 0, 200},    // no row: the whole page
      {200, 300, 0, 200},   // the band lies below the page
  };
  typsttest::WorkDir w;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.top) + " " + std::to_string(c.bottom));
    Result<std::string> got = Crop(page, c.top, c.bottom);
    ASSERT_TRUE(got.ok()) << got.error().message();
    typsttest::WriteFile(w / "crop.png", *got);
    EXPECT_EQ(typsttest::PngSize(w / "crop.png"), std::make_pair(10, c.rows));
    // Column 0 was transparent in the page, so it must come out as opaque white.
    typsttest::Rgba clear = typsttest::Pixel(w / "crop.png", 0, 0);
    EXPECT_EQ(std::vector<int>({clear.r, clear.g, clear.b, clear.a}), std::vector<int>({255, 255, 255, 255}));
    // Row `first` of the page, half over white.
    typsttest::Rgba half = typsttest::Pixel(w / "crop.png", 7, 0);
    // An alpha of 128 is about one half, so row 152 gives (152 + 255) / 2 = 203 in red, and green,
    // painted as 0, gives 127. The tolerance of 1 allows for rounding.
    EXPECT_NEAR(half.r, (c.first + 255) / 2, 1);
    EXPECT_NEAR(half.g, 127, 1);
    EXPECT_EQ(half.a, 255);
  }
  EXPECT_THAT(Crop("not a png", 0, 10).error().message(), StartsWith("typst: decode page: "));
}

render::Layout ThreePages() {
  // Joins the id and the text into the JSON as they are, so they must not contain quotes or
  // backslashes.
  auto para = [](const std::string& id, const std::string& text, bool brk) {
    return R"({"k":"para","id":")" + id + R"(")" + (brk ? R"(,"place":{"breakBefore":true})" : "") +
           R"(,"spans":[{"k":"run","text":")" + text + R"("}]})";
  };
  render::Layout l;
  // The breaks before "b" and "c" put one paragraph on each of three pages, which the page numbers
  // expected below rely on.
  Error err = render::Unmarshal(
      R"({"page":{"paper":"a6","marginTop":20,"marginBottom":20,"marginLeft":10,"marginRight":10},"header":[)" +
          para("h", "Kopf", false) + R"(],"body":[)" + para("a", "eins", false) + "," + para("b", "zwei", true) +
          "," + para("c", "drei", true) + "]}",
      &l);
  // A fatal gtest assertion needs a function that returns void, so a bad layout is reported by
  // throwing, which fails the calling test.
  if (err) throw std::runtime_error(err.message());
  return l;
}

TEST(Screenshot, PagesAndBandsThroughTheWorker) {
  const render::Layout layout = ThreePages();
  const std::pair<int, int> a6 = {455, 641};  // 297.64 x 419.53 pt at 110 ppi
  // `page` is what is asked for and `want_page` what must come back. `whole` tells a full page
  // from a band, whose height depends on the set text and is only checked within limits.
  struct Case {
    std::string id;
    int page;
    int want_page;
    bool whole;
  } cases[] = {
      {"", 0, 1, true},
      {"", 99, 3, true},
      {"b", 1, 2, false},
      {"h", 3, 2, false},  // the running header, first on page 2 (page 1 has the first-page header)
  };
  typsttest::WorkDir w;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id + " " + std::to_string(c.page));
    Result<Shot> shot = Screenshot(Context::Background(), {}, BuiltinFonts(), c.id, c.page, layout);
    ASSERT_TRUE(shot.ok()) << shot.error().message();
    EXPECT_EQ(shot->Page, c.want_page);
    EXPECT_EQ(shot->Pages, 3);
    typsttest::WriteFile(w / "shot.png", shot->PNG);
    std::pair<int, int> size = typsttest::PngSize(w / "shot.png");
    // A band cuts rows and leaves the columns alone, so the width is that of the full page in both
    // kinds of shot.
    EXPECT_EQ(size.first, a6.first);
    if (c.whole) {
      EXPECT_EQ(size.second, a6.second);
    } else {
      // A line of text and 30 pt on either side: about 70 pt.
      EXPECT_GT(size.second, 60 * kShotPpi / 72);
      EXPECT_LT(size.second, 90 * kShotPpi / 72);
    }
    // The last pixel lies in the page margin, where nothing is printed, so it shows that the
    // ground is opaque white.
    typsttest::Rgba corner = typsttest::Pixel(w / "shot.png", size.first - 1, size.second - 1);
    EXPECT_EQ(std::vector<int>({corner.r, corner.g, corner.b, corner.a}), std::vector<int>({255, 255, 255, 255}));
  }
  Result<Shot> none = Screenshot(Context::Background(), {}, BuiltinFonts(), "x", 1, layout);
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(none.error().message(), "es gibt auf keiner Seite ein Element \"x\"");
  // Checked after the failed request as well, so neither a finished nor a refused screenshot may
  // leave its job directory behind.
  EXPECT_THAT(typsttest::JobDirs(), ElementsAre());
}

}  // namespace
}  // namespace daze::typst
