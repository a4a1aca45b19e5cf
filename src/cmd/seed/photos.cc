// PNG decoding and encoding, the sprite sheet cut into figures on pastel tiles,
// the hash that picks who gets a picture and which, and their upload.
#include "cmd/seed/photos.h"

#include <png.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <mutex>

#include <fmt/format.h>

#include "cmd/seed/parallel.h"
#include "cmd/seed/seed.h"

namespace daze::seed {
namespace {

using Colour = std::array<uint8_t, 4>;

// The tile colours, by cell number modulo 12.
constexpr Colour kTiles[12] = {
    {0xE2, 0xE8, 0xF0, 255}, {0xFF, 0xE4, 0xE6, 255}, {0xFF, 0xED, 0xD5, 255}, {0xFE, 0xF3, 0xC7, 255},
    {0xD1, 0xFA, 0xE5, 255}, {0xCC, 0xFB, 0xF1, 255}, {0xCF, 0xFA, 0xFE, 255}, {0xE0, 0xF2, 0xFE, 255},
    {0xDB, 0xEA, 0xFE, 255}, {0xE0, 0xE7, 0xFF, 255}, {0xED, 0xE9, 0xFE, 255}, {0xF3, 0xE8, 0xFF, 255},
};

// Must agree with the 8 by 8 grid of BuildMascotGrid and the mask 63 in PlanPhotos, since a picked
// number is used as an index into that grid.
constexpr int kCells = 64;
// Of every 100 records, those whose hash falls below this get a picture.
constexpr uint64_t kPhotoShare = 60;

struct SheetAndGrid {
  Result<Image> sheet = Error::New("not loaded");
  Result<std::vector<Rect>> grid = Error::New("not built");
};

// The sheet and its grid, computed on first use and then only read.
const SheetAndGrid& Mascots() {
  // The language runs this initialiser once, even when several threads arrive together. A failure
  // is kept like a success: later calls get the same error and no second attempt is made.
  static const SheetAndGrid m = [] {
    SheetAndGrid out;
    out.sheet = DecodePNG(MascotSheetPNG());
    if (!out.sheet.ok()) {
      out.sheet = Wrap(out.sheet.error(), "decode sprite sheet");
      out.grid = out.sheet.error();
      return out;
    }
    out.grid = BuildMascotGrid(*out.sheet);
    return out;
  }();
  return m;
}

// Puts a NUL byte between fields so that their borders count in the hash: "ab", "c" and "a", "bc"
// give different keys. A leading empty field leaves no trace, so keys open with a non-empty
// literal, as in PlanPhotos.
std::string Key(std::initializer_list<std::string_view> fields) {
  std::string k;
  for (std::string_view f : fields) {
    if (!k.empty()) k += '\0';
    k += f;
  }
  return k;
}

}  // namespace

// Reads bytes as unsigned, so umlauts in UTF-8 names are not sign-extended before the XOR; the
// product wraps at 64 bits. Other constants would hand out other pictures.
uint64_t Fnv1a64(std::string_view bytes) {
  uint64_t h = 14695981039346656037ULL;
  for (unsigned char c : bytes) {
    h ^= c;
    h *= 1099511628211ULL;
  }
  return h;
}

Result<Image> DecodePNG(std::string_view png) {
  png_image img{};
  img.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&img, png.data(), png.size())) return Errorf("png: {}", img.message);
  // Set between the two reading calls: libpng converts whatever the file holds to this format, and
  // PNG_IMAGE_SIZE below derives the buffer size from it.
  img.format = PNG_FORMAT_RGBA;
  Image out;
  out.width = static_cast<int>(img.width);
  out.height = static_cast<int>(img.height);
  out.rgba.resize(PNG_IMAGE_SIZE(img));
  if (!png_image_finish_read(&img, nullptr, out.rgba.data(), 0, nullptr)) {
    png_image_free(&img);
    return Errorf("png: {}", img.message);
  }
  return out;
}

Result<std::string> EncodePNG(const Image& img) {
  std::vector<uint8_t> rgb;
  rgb.reserve(img.rgba.size() / 4 * 3);
  for (size_t i = 0; i < img.rgba.size(); i += 4) rgb.insert(rgb.end(), {img.rgba[i], img.rgba[i + 1], img.rgba[i + 2]});
  png_image p{};
  p.version = PNG_IMAGE_VERSION;
  p.width = static_cast<png_uint_32>(img.width);
  p.height = static_cast<png_uint_32>(img.height);
  p.format = PNG_FORMAT_RGB;
  png_alloc_size_t size = 0;
  // With no buffer given, this call only reports the bytes needed; the second one writes them and
  // sets the size to what it used.
  if (!png_image_write_to_memory(&p, nullptr, &size, 0, rgb.data(), 0, nullptr)) return Errorf("png: {}", p.message);
  std::string out(size, '\0');
  if (!png_image_write_to_memory(&p, out.data(), &size, 0, rgb.data(), 0, nullptr)) {
    return Errorf("png: {}", p.message);
  }
  out.resize(size);
  return out;
}

std::vector<int> CutLines(const std::vector<int64_t>& counts, int n) {
  const int len = static_cast<int>(counts.size());
  std::vector<int> cuts(static_cast<size_t>(n) + 1);
  cuts[0] = 0;
  cuts[static_cast<size_t>(n)] = len;
  for (int i = 1; i < n; ++i) {
    // For 80 lines and n = 8, cut 3 has its even share at 30 and searches 25 to 35; cut 4 searches
    // 35 to 45. Neighbouring windows share at most one line, so the cuts never go down.
    const int ideal = len * i / n, half = len / (2 * n);
    const int lo = std::max(0, ideal - half), hi = std::min(len - 1, ideal + half);
    int best = ideal;
    for (int p = lo; p <= hi; ++p) {
      if (best >= len || counts[p] < counts[best] ||
          (counts[p] == counts[best] && std::abs(p - ideal) < std::abs(best - ideal))) {
        best = p;
      }
    }
    cuts[static_cast<size_t>(i)] = best;
  }
  return cuts;
}

// Sums the differences of red, green and blue and leaves alpha out. A distance of 25 gives (6375 -
// 2550) / 30 = 127. The ramp starts at 8 for distance 11, so 0 is kept for background, which the
// trimming and the grid rely on.
int KeyAlpha(Colour px, Colour bg) {
  const int d = std::abs(px[0] - bg[0]) + std::abs(px[1] - bg[1]) + std::abs(px[2] - bg[2]);
  if (d <= 10) return 0;
  if (d >= 40) return 255;
  return (255 * d - 2550) / 30;
}

Colour Blend(Colour tile, Colour px, int a) {
  Colour out{0, 0, 0, 255};
  for (int k = 0; k < 3; ++k) out[k] = static_cast<uint8_t>((a * px[k] + (255 - a) * tile[k]) / 255);
  return out;
}

Rect TrimBackground(const Image& img, Rect r, Colour bg) {
  // Starts as an inside-out box, so the first foreground pixel sets all four sides; if none turns
  // up, x1 is still below x0. The far sides are inclusive until the return adds 1.
  int x0 = r.x1, y0 = r.y1, x1 = r.x0 - 1, y1 = r.y0 - 1;
  for (int y = r.y0; y < r.y1; ++y) {
    for (int x = r.x0; x < r.x1; ++x) {
      if (KeyAlpha(img.At(x, y), bg) == 0) continue;
      x0 = std::min(x0, x), y0 = std::min(y0, y), x1 = std::max(x1, x), y1 = std::max(y1, y);
    }
  }
  if (x1 < x0) return r;
  return {x0, y0, x1 + 1, y1 + 1};
}

Image ComposeMascot(const Image& sheet, Rect cell, int cell_number) {
  const Colour bg = sheet.At(cell.x0, cell.y0);
  const Rect box = TrimBackground(sheet, cell, bg);
  const Colour tile = kTiles[cell_number % 12];
  const int w = box.Width(), h = box.Height();
  // A trimmed figure of 38x30 gives 38 / 0.76 = 50, so a 50x50 tile with offsets 6 and 10. The
  // longer side decides, and 0.5 rounds to the nearest pixel.
  const int s = static_cast<int>(std::max(w, h) / 0.76 + 0.5);
  Image out{s, s, std::vector<uint8_t>(static_cast<size_t>(s) * s * 4)};
  for (int y = 0; y < s; ++y) {
    for (int x = 0; x < s; ++x) out.Put(x, y, tile);
  }
  const int ox = (s - w) / 2, oy = (s - h) / 2;
  for (int y = box.y0; y < box.y1; ++y) {
    for (int x = box.x0; x < box.x1; ++x) {
      const Colour px = sheet.At(x, y);
      const int a = KeyAlpha(px, bg);
      if (a > 0) out.Put(ox + x - box.x0, oy + y - box.y0, Blend(tile, px, a));
    }
  }
  return out;
}

// Cuts the sheet into eight bands by the foreground count of its lines, then each band into eight
// cells by its own column counts, so figures need not line up from band to band. Cell 10 is band
// 1, column 2, both counted from 0.
Result<std::vector<Rect>> BuildMascotGrid(const Image& sheet) {
  constexpr int kN = 8;
  if (sheet.width < kN || sheet.height < kN) {
    return Errorf("sprite sheet of {}x{} pixels has no {}x{} grid", sheet.width, sheet.height, kN, kN);
  }
  const Colour bg = sheet.At(0, 0);
  std::vector<uint8_t> fg(static_cast<size_t>(sheet.width) * sheet.height);
  std::vector<int64_t> rows(static_cast<size_t>(sheet.height));
  for (int y = 0; y < sheet.height; ++y) {
    for (int x = 0; x < sheet.width; ++x) {
      const bool on = KeyAlpha(sheet.At(x, y), bg) > 0;
      fg[static_cast<size_t>(y) * sheet.width + x] = on;
      rows[static_cast<size_t>(y)] += on;
    }
  }
  const std::vector<int> row_cuts = CutLines(rows, kN);
  std::vector<Rect> cells;
  for (int i = 0; i < kN; ++i) {
    std::vector<int64_t> cols(static_cast<size_t>(sheet.width));
    for (int y = row_cuts[i]; y < row_cuts[i + 1]; ++y) {
      for (int x = 0; x < sheet.width; ++x) cols[static_cast<size_t>(x)] += fg[static_cast<size_t>(y) * sheet.width + x];
    }
    const std::vector<int> col_cuts = CutLines(cols, kN);
    for (int k = 0; k < kN; ++k) {
      Rect r{col_cuts[k], row_cuts[i], col_cuts[k + 1], row_cuts[i + 1]};
      if (r.x0 > r.x1) std::swap(r.x0, r.x1);
      if (r.y0 > r.y1) std::swap(r.y0, r.y1);
      cells.push_back(r);
    }
  }
  return cells;
}

Result<std::string> MascotAvatar(int cell) {
  static std::mutex mu;
  static std::map<int, std::string> cache;
  // Held through composing and encoding, so workers of SeedPhotos that want the same cell do the
  // work once, while the others wait. Errors are not put in the cache.
  std::lock_guard<std::mutex> l(mu);
  if (auto it = cache.find(cell); it != cache.end()) return it->second;
  const SheetAndGrid& m = Mascots();
  if (!m.sheet.ok()) return m.sheet.error();
  if (!m.grid.ok()) return m.grid.error();
  if (cell < 0 || static_cast<size_t>(cell) >= m.grid->size()) return Errorf("no sprite cell {}", cell);
  Result<std::string> png = EncodePNG(ComposeMascot(*m.sheet, (*m.grid)[static_cast<size_t>(cell)], cell));
  if (!png.ok()) return png.error();
  cache[cell] = *png;
  return png;
}

int MascotPicker::Pick(int start) {
  for (int k = 0; k < kCells; ++k) {
    // Wraps past the end: from 62, with 62 and 63 taken, it hands out 0. The insert tests and
    // claims the cell in one step.
    const int c = (start + k) % kCells;
    if (taken_.insert(c).second) return c;
  }
  taken_ = {start};
  return start;
}

std::vector<PhotoUpload> PlanPhotos(const State& st) {
  MascotPicker picker;
  std::vector<PhotoUpload> out;
  auto visit = [&](const std::string& key, std::string_view collection, const std::string& id) {
    // The prefixes "has-photo" and "sprite" give separate hashes, so getting a picture does not
    // narrow down which one. The id enters only the path and has no say in either. A record turned
    // down here takes no cell from the picker.
    if (Fnv1a64(Key({"has-photo", key})) % 100 >= kPhotoShare) return;
    const int start = static_cast<int>(Fnv1a64(Key({"sprite", key})) & 63);
    out.push_back({fmt::format("/v1/{}/{}/photo", collection, id), picker.Pick(start)});
  };
  for (const Employee& e : st.employees) {
    visit(Key({"employee", e.email, e.first_name + " " + e.middle_name + " " + e.last_name}), "employees", e.id);
  }
  for (const Company& co : st.companies) {
    visit(Key({"company", co.vat_id, co.name}), "companies", co.id);
    auto it = st.contacts_by_co.find(co.id);
    if (it == st.contacts_by_co.end()) continue;
    for (size_t i = 0; i < it->second.size(); ++i) {
      const Contact& k = it->second[i];
      // The position keeps two contacts of the same name in one firm apart, so reordering a firm's
      // contacts can change their pictures.
      visit(Key({"contact", co.vat_id, std::to_string(i), k.first_name + " " + k.last_name}), "contacts", k.id);
    }
  }
  return out;
}

Error SeedPhotos(Generator& g, const Context& ctx) {
  const std::vector<PhotoUpload> uploads = PlanPhotos(g.state);
  const ApiClient& client = g.client;
  std::vector<Nothing> done;
  if (Error err = InParallel(
          ctx, uploads,
          [&client](const Context& c, const PhotoUpload& u) -> Result<Nothing> {
            Result<std::string> png = MascotAvatar(u.cell);
            if (!png.ok()) return png.error();
            if (Error err = client.PutImage(c, u.path, "mascot.png", 200, *png)) return err;
            return Nothing{};
          },
          &done)) {
    return err;
  }
  // Reached only when InParallel reports no error, so a failed step adds nothing to the count.
  g.state.counts.photos += static_cast<int64_t>(uploads.size());
  return {};
}

}  // namespace daze::seed
