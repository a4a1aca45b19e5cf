// Pictures: hashing, the grid, trimming and composition, the built-in sheet,
// the sheet tool's refusals and the step against a real server.
#include <gtest/gtest.h>

#include <atomic>
#include <set>

#include "cmd/seed/photos.h"
#include "spritegen/sheet.h"
#include "target.h"
#include "testlib/scriptserver/scriptserver.h"

namespace daze::seed {
namespace {

using Colour = std::array<uint8_t, 4>;
constexpr Colour kBg = {0xF6, 0xF6, 0xF6, 255};

// The cast comes first so that the product is computed in size_t rather than int. Four bytes are
// reserved per pixel, in the order red, green, blue, alpha.
Image Filled(int w, int h, Colour c) {
  Image img{w, h, std::vector<uint8_t>(static_cast<size_t>(w) * h * 4)};
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) img.Put(x, y, c);
  }
  return img;
}

TEST(Photos, HashesAndForegroundOpacity) {
  EXPECT_EQ(Fnv1a64(""), 0xcbf29ce484222325ULL);
  EXPECT_EQ(Fnv1a64("a"), 0xaf63dc4c8601ec8cULL);
  // The explicit length of 3 keeps the zero byte in the view; built from the bare literal, it
  // would end after "a".
  EXPECT_EQ(Fnv1a64(std::string_view("a\0b", 3)), Fnv1a64(std::string_view("a\0b", 3)));
  // Keys join their parts with zero bytes, so the hash has to take them in rather than skip or
  // stop at them.
  EXPECT_NE(Fnv1a64(std::string_view("a\0b", 3)), Fnv1a64("ab"));
  // Distance is the sum of the absolute differences in red, green and blue. Up to 10 a pixel is
  // background, from 40 on it is fully opaque, and between them the wanted values follow (distance
  // - 10) * 255 / 30, rounded down: 25 gives 127.5 and so 127.
  struct Case {
    Colour pixel;
    int alpha;
  } cases[] = {
      {kBg, 0},
      {{0xF0, 0xF6, 0xFA, 0}, 0},        // distance 10; alpha is ignored
      {{0xF0, 0xF5, 0xFA, 255}, 8},      // 11
      {{0xE6, 0xF6, 0xFF, 255}, 127},    // 25 = 16 + 9
      {{0xD0, 0xF6, 0xF5, 255}, 246},    // 39
      {{0xD0, 0xF6, 0xF4, 255}, 255},    // 40
      {{0x00, 0x00, 0x00, 255}, 255},
  };
  // The cast makes a failure print a number, since a uint8_t would be written as a character.
  for (const Case& c : cases) EXPECT_EQ(KeyAlpha(c.pixel, kBg), c.alpha) << int(c.pixel[0]);
}

// For n parts the result has n + 1 lines, starting with 0 and ending with the number of counts.
// Inside the window the lowest count decides, then the distance to the even share, then the
// earlier position. The cases separate these rules one by one, and empty counts still give all
// three lines.
TEST(Photos, CutsFallOnTheEmptiestLineNearTheirShare) {
  struct Case {
    std::vector<int64_t> counts;
    int n;
    std::vector<int> want;
  } cases[] = {
      // Even share 5, window 3..7 (half window 2): the empty line 7 wins.
      {{9, 9, 9, 9, 9, 9, 9, 0, 9, 9}, 2, {0, 7, 10}},
      // Two empty lines equally near: the earlier one.
      {{9, 9, 9, 9, 0, 9, 0, 9, 9, 9}, 2, {0, 4, 10}},
      // Equal counts everywhere: the even share itself.
      {{1, 1, 1, 1, 1, 1, 1, 1, 1, 1}, 2, {0, 5, 10}},
      // An empty line outside the window is not taken.
      {{0, 9, 9, 9, 9, 5, 9, 9, 9, 9}, 2, {0, 5, 10}},
      // A nearer line with the same count beats a farther one.
      {{9, 9, 9, 2, 9, 9, 2, 9, 9, 9}, 2, {0, 6, 10}},
      {{}, 2, {0, 0, 0}},
  };
  for (const Case& c : cases) EXPECT_EQ(CutLines(c.counts, c.n), c.want);
}

TEST(Photos, AFigureIsTrimmedAndCentredOnItsTile) {
  // A 100 × 120 figure somewhere in a larger cell.
  Image sheet = Filled(150, 170, kBg);
  // The figure covers x 17 to 116 and y 30 to 149. Rect has exclusive right and bottom edges,
  // hence 117 and 150 in the trimmed result.
  const Colour figure = {0x20, 0x40, 0x80, 255};
  for (int y = 30; y < 150; ++y) {
    for (int x = 17; x < 117; ++x) sheet.Put(x, y, figure);
  }
  // Inside the figure: one pixel at distance 10 (background), one at 40.
  sheet.Put(50, 60, {0xEC, 0xF6, 0xF6, 255});
  sheet.Put(51, 60, {0xCE, 0xF6, 0xF6, 255});
  EXPECT_EQ(TrimBackground(sheet, {0, 0, 150, 170}, kBg), (Rect{17, 30, 117, 150}));

  // The longer side of 120 gives a tile of 158, so the figure starts at x = (158 - 100) / 2 = 29
  // and y = (158 - 120) / 2 = 19. The checks sit on both sides of these edges: 28 and 29 on the
  // left, 18 and 19 at the top, 128 and 129 on the right.
  const Image tile = ComposeMascot(sheet, {0, 0, 150, 170}, 13);
  const Colour tile_colour = {0xFF, 0xE4, 0xE6, 255};  // cell 13: the second tile colour
  ASSERT_EQ(tile.width, 158);
  ASSERT_EQ(tile.height, 158);
  EXPECT_EQ(tile.At(28, 19), tile_colour);
  EXPECT_EQ(tile.At(29, 18), tile_colour);
  EXPECT_EQ(tile.At(29, 19), figure);
  EXPECT_EQ(tile.At(128, 138), figure);
  EXPECT_EQ(tile.At(129, 138), tile_colour);
  // Sheet pixel (50, 60) lies 33 to the right of and 30 below the trimmed corner. At distance 10
  // it counts as background even inside the figure, so the tile shows through; its neighbour at
  // distance 40 keeps its own colour.
  EXPECT_EQ(tile.At(29 + 33, 19 + 30), tile_colour);
  EXPECT_EQ(tile.At(29 + 34, 19 + 30), (Colour{0xCE, 0xF6, 0xF6, 255}));
  // Starting at 3 in steps of 4 visits the alpha bytes: a finished tile has no transparent pixel.
  for (size_t i = 3; i < tile.rgba.size(); i += 4) ASSERT_EQ(tile.rgba[i], 255) << i;

  // A cell without foreground is a plain tile sized by the whole cell.
  const Image plain = ComposeMascot(Filled(140, 160, kBg), {0, 0, 140, 160}, 0);
  // With nothing to trim to, the longer cell side of 160 sets the size, in the same proportion as
  // 120 to 158 above.
  EXPECT_EQ(plain.width, 211);
  EXPECT_EQ(plain.At(105, 105), (Colour{0xE2, 0xE8, 0xF0, 255}));
}

TEST(Photos, TheBuiltInSheetCutsIntoSixtyFourAvatars) {
  const std::string_view png = MascotSheetPNG();
  // The PNG signature takes 8 bytes and the IHDR chunk 25, so this bound makes reading bytes 24
  // and 25 valid.
  ASSERT_GT(png.size(), 33u);
  EXPECT_EQ(png[24], 8);  // bit depth
  EXPECT_EQ(png[25], 3);  // palette colour
  auto sheet = DecodePNG(png);
  ASSERT_TRUE(sheet.ok()) << sheet.error().message();
  auto grid = BuildMascotGrid(*sheet);
  ASSERT_TRUE(grid.ok()) << grid.error().message();
  ASSERT_EQ(grid->size(), 64u);
  std::set<std::string> avatars;
  for (int cell = 0; cell < 64; ++cell) {
    auto bytes = MascotAvatar(cell);
    ASSERT_TRUE(bytes.ok()) << bytes.error().message();
    auto avatar = DecodePNG(*bytes);
    ASSERT_TRUE(avatar.ok()) << avatar.error().message();
    EXPECT_EQ(avatar->width, avatar->height);
    EXPECT_GE(avatar->width, 130) << cell;
    EXPECT_LE(avatar->width, 220) << cell;
    for (size_t i = 3; i < avatar->rgba.size(); i += 4) ASSERT_EQ(avatar->rgba[i], 255) << cell;
    // The encoded bytes go into the set, so two cells with the same picture would leave fewer than
    // 64 entries.
    avatars.insert(*bytes);
    // Asking again for a cell must give identical bytes.
    EXPECT_EQ(*MascotAvatar(cell), *bytes);
  }
  EXPECT_EQ(avatars.size(), 64u);
  // Cells run from 0 to 63; the first number past them is an error and does not wrap round.
  EXPECT_FALSE(MascotAvatar(64).ok());
}

TEST(Photos, TheSheetToolRefusesFiguresItCannotPlace) {
  // The unchanged figures must pass first, otherwise the refusals below could have another cause
  // than the change made.
  EXPECT_TRUE(spritegen::Draw(spritegen::DefaultFigures()).ok());
  struct Case {
    std::function<void(std::vector<spritegen::Figure>&)> change;
    std::string want;
  } cases[] = {
      {[](auto& f) { f.pop_back(); }, "spritegen: want 64 figures, got 63"},
      {[](auto& f) { f[9].x = 150; }, "spritegen: figure 9 ("},                 // over the column cut
      {[](auto& f) { f[0].y = 0; }, "spritegen: figure 0 ("},                   // on the sheet's edge
      {[](auto& f) { f[3].w = f[3].h = 60; }, "spritegen: figure 3 is 60 pixels on its longer side"},
      {[](auto& f) { f[5].colour = 40; }, "spritegen: figure 5: no colour 40"},
  };
  for (const Case& c : cases) {
    // Each case changes a fresh copy, so faults don't add up from one case to the next.
    std::vector<spritegen::Figure> figures = spritegen::DefaultFigures();
    c.change(figures);
    auto drawn = spritegen::Draw(figures);
    ASSERT_FALSE(drawn.ok()) << c.want;
    // Just the start is compared, because some messages go on with details of the figure.
    EXPECT_TRUE(drawn.error().message().starts_with(c.want)) << drawn.error().message();
  }
}

TEST(Photos, ThePickerHandsOutEveryCellOnceThenStartsOver) {
  MascotPicker p;
  std::set<int> seen;
  // The wishes are limited to 0 to 4, so nearly every pick collides and the picker has to move on
  // to a free cell.
  for (int i = 0; i < 64; ++i) seen.insert(p.Pick((i * 7) % 5));
  EXPECT_EQ(seen.size(), 64u);
  // After 64 picks all cells are free again, so 17 is granted. The second wish for 17 finds it
  // taken and gets 18.
  EXPECT_EQ(p.Pick(17), 17);
  EXPECT_EQ(p.Pick(17), 18);
  EXPECT_EQ(p.Pick(40), 40);
}

TEST(Photos, RecordsAreChosenByTheirKeys) {
  State st;
  Employee e;
  e.id = "e1";
  e.email = "anna.haas@hofer-bau.example";
  e.first_name = "Anna";
  e.last_name = "Haas";
  st.employees.push_back(e);
  // All firms share one name and all contacts share another, which leaves the VAT number and the
  // place in the list to tell them apart.
  for (int i = 0; i < 30; ++i) {
    Company co;
    co.id = "c" + std::to_string(i);
    co.vat_id = "ATU0000000" + std::to_string(i);
    co.name = "Bau Gruber";
    st.companies.push_back(co);
    Contact k;
    k.id = "k" + std::to_string(i);
    k.first_name = "Lena";
    k.last_name = "Lang";
    st.contacts_by_co[co.id] = {k, k};
    st.contacts_by_co[co.id][1].id += "b";
  }
  const std::vector<PhotoUpload> plan = PlanPhotos(st);
  // Planning draws nothing at random: the same state must give the same uploads in the same order.
  EXPECT_EQ(PlanPhotos(st), plan);
  // The employee's key keeps both blanks around the empty middle name.
  const std::string key = std::string("employee\0anna.haas@hofer-bau.example\0Anna  Haas", 47);
  // The word in front of the key gives each question its own hash: "has-photo" decides on a
  // picture for 60 of 100 remainders, "sprite" picks the cell.
  const bool chosen = Fnv1a64("has-photo" + std::string(1, '\0') + key) % 100 < 60;
  ASSERT_FALSE(plan.empty());
  // Employees come first in the plan. If this one is not chosen, the first upload belongs to
  // another record, so the comparison holds both ways.
  EXPECT_EQ(plan[0].path == "/v1/employees/e1/photo", chosen);
  if (chosen) {
    // The mask keeps the low six bits, 0 to 63. The first upload gets its wished cell because no
    // earlier one can have taken it.
    EXPECT_EQ(plan[0].cell, static_cast<int>(Fnv1a64("sprite" + std::string(1, '\0') + key) & 63));
  }
  // Two contacts of one firm with the same names differ by their place.
  std::set<std::string> paths;
  for (const PhotoUpload& u : plan) {
    EXPECT_TRUE(paths.insert(u.path).second) << u.path;
    EXPECT_TRUE(u.path.starts_with("/v1/employees/") || u.path.starts_with("/v1/companies/") ||
                u.path.starts_with("/v1/contacts/"));
  }
  bool differ = false;
  for (int i = 0; i < 30; ++i) {
    const std::string a = "/v1/contacts/k" + std::to_string(i) + "/photo", b = "/v1/contacts/k" + std::to_string(i) + "b/photo";
    // If the place were not part of the key, both contacts of a pair would be chosen or left out
    // together and differ would stay false through all 30 pairs.
    differ |= paths.contains(a) != paths.contains(b);
  }
  EXPECT_TRUE(differ);
}

TEST(Photos, UploadsGoAsMascotPngAndAFailedOneStopsTheStep) {
  // The handler reads this by reference at each request, so the store of 500 further down changes
  // the answers of the running server; atomic covers a read from another thread.
  std::atomic<int> status{200};
  scriptserver::Server srv([&](const scriptserver::Request&) { return scriptserver::Reply{.status = status.load(), .body = "{}"}; });
  ApiClient c(srv.URL());
  Generator g(c, 1, Ymd(2026, 3, 18), nullptr, *ConfigForScale("small"));
  // The first of these employees whose key gets a picture.
  for (int i = 0; g.state.employees.empty(); ++i) {
    Employee e;
    e.id = "e" + std::to_string(i);
    e.email = "p" + std::to_string(i) + "@hofer-bau.example";
    State one;
    one.employees = {e};
    // The state holds this one employee, so a plan that isn't empty means that their key was
    // chosen. Without the search the step might have nothing to upload.
    if (!PlanPhotos(one).empty()) g.state.employees = {e};
  }
  ASSERT_FALSE(RunNamedSteps(g, {"photos"}));
  EXPECT_EQ(g.state.counts.photos, 1);
  const auto reqs = srv.Requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].method, "PUT");
  EXPECT_EQ(reqs[0].target, "/v1/employees/" + g.state.employees[0].id + "/photo");
  EXPECT_NE(reqs[0].body.find("filename=\"mascot.png\""), std::string::npos);
  // The body must hold the start of the PNG signature, the byte 0x89 followed by "PNG", and not
  // just the file name.
  EXPECT_NE(reqs[0].body.find("\x89PNG"), std::string::npos);

  status = 500;
  Error err = RunNamedSteps(g, {"photos"});
  ASSERT_TRUE(err);
  EXPECT_TRUE(err.message().starts_with("photos: PUT /v1/employees/")) << err.message();
  // The count stays at 1 from the first run: a failed upload is not counted.
  EXPECT_EQ(g.state.counts.photos, 1);
}

TEST_F(SeedTarget, PhotosGoToExactlyTheChosenRecords) {
  ApiClient c(url_);
  Generator g(c, 2, Ymd(2026, 3, 18), nullptr, *ConfigForScale("small"));
  // Photos run last because the plan is made from the companies, contacts and employees that the
  // earlier steps put into the state.
  Error err = RunNamedSteps(g, {"org config", "organization settings", "companies", "employees", "photos"});
  ASSERT_FALSE(err) << err.message();
  // Planning again after the run gives the step's own choice, as the plan depends on the state
  // alone.
  const std::vector<PhotoUpload> plan = PlanPhotos(g.state);
  EXPECT_EQ(g.state.counts.photos, static_cast<int64_t>(plan.size()));
  std::set<std::string> want;
  for (const PhotoUpload& u : plan) want.insert(u.path);

  const Context ctx = Context::Background();
  std::set<std::string> got;
  auto emps = ListAll<Employee>(ctx, c, "/v1/employees");
  ASSERT_TRUE(emps.ok()) << emps.error().message();
  for (const Employee& e : *emps) {
    if (e.has_photo) got.insert("/v1/employees/" + e.id + "/photo");
  }
  auto cos = ListAll<Company>(ctx, c, "/v1/companies");
  ASSERT_TRUE(cos.ok()) << cos.error().message();
  for (const Company& co : *cos) {
    if (co.has_photo) got.insert("/v1/companies/" + co.id + "/photo");
    // Contacts are listed firm by firm, so they are gathered inside the company loop.
    auto ks = ListAll<Contact>(ctx, c, "/v1/companies/" + co.id + "/contacts");
    ASSERT_TRUE(ks.ok()) << ks.error().message();
    for (const Contact& k : *ks) {
      if (k.has_photo) got.insert("/v1/contacts/" + k.id + "/photo");
    }
  }
  // Equal sets rule out both a missing picture and one on a record that was not chosen.
  EXPECT_EQ(got, want);
  // Without this check, a run that uploads nothing would pass with two empty sets.
  EXPECT_FALSE(want.empty());
}

}  // namespace
}  // namespace daze::seed
