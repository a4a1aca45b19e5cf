// Render jobs: a layout, the pictures it places and the carried fonts turned
// into a PDF/A-2b file or a PNG page. A job checks the layout against what the
// layout program draws, fills a private work directory ("nuv-layout-*" in the
// temporary directory, 0700) with fonts/, assets/, input.json and layout.typ,
// runs one worker command on it and removes it again.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "base/core/context.h"
#include "base/core/error.h"
#include "print/render/layout.h"
#include "print/typst/compiler.h"

namespace daze::typst {

// Picture bytes by their lower-case hexadecimal SHA-256.
using Assets = std::map<std::string, std::string, std::less<>>;

// One font file. `Data` is not owned: the built-in faces live in the
// executable, other fonts must outlive their use.
struct Font {
  std::string SHA;  // 64 lower-case hexadecimal digits, the SHA-256 of Data
  std::string_view Data;
};
using Fonts = std::vector<Font>;

// The SHA of every font, in list order.
std::vector<std::string> SHAs(const Fonts& fonts);

// The lower-case hexadecimal SHA-256 of the bytes; fonts, pictures, the
// built-in logo and archived PDFs are named by it.
std::string SHA256(std::string_view bytes);

// A file the executable carries, by its name ("fonts/LiberationSans-Bold.ttf").
struct CarriedFile {
  std::string_view name;
  std::string_view bytes;
};
// The carried font files, in name order.
std::vector<CarriedFile> CarriedFonts();

// The built-in fonts: every carried "fonts/*.ttf" (the four faces of
// Liberation Sans 2.1.5), sorted by SHA. Built once; the same list ever after.
const Fonts& BuiltinFonts();

// Writes the folder fonts/ (0755) of `dir`: every font as its SHA plus ".otf"
// (data beginning "OTTO"), ".ttc" ("ttcf") or ".ttf", 0644. The first failure
// ends it; fonts already written stay.
Error WriteFonts(const std::string& dir, const Fonts& fonts);

// The extension of a picture's image type (".png", ".jpg", ".gif", ".webp",
// ".svg"), or empty when the bytes are none of these.
std::string_view ImageExt(std::string_view bytes);

// What a layout asks of a render: its blocks (every node, every table row,
// also inside boxes and cells) and the bytes of its texts.
struct LayoutSize {
  int64_t blocks = 0;
  int64_t text_bytes = 0;
};
LayoutSize Measure(const render::Layout& layout);

// The pre-check: every node one the layout program draws, with values it
// understands, every picture present in `assets` as a known image type, and
// the layout's size within the render bounds (Limits: beyond them a TooLarge
// error naming the bound). Answers the extension of every picture by its SHA.
Result<std::map<std::string, std::string>> CheckLayout(const render::Layout& layout, const Assets& assets);

// A filled work directory; removed with everything in it when destroyed.
class WorkDir {
 public:
  WorkDir() = default;
  explicit WorkDir(std::string path) : path_(std::move(path)) {}
  WorkDir(WorkDir&& o) noexcept : path_(std::move(o.path_)) { o.path_.clear(); }
  WorkDir& operator=(WorkDir&& o) noexcept;
  WorkDir(const WorkDir&) = delete;
  WorkDir& operator=(const WorkDir&) = delete;
  ~WorkDir() { Remove(); }

  const std::string& path() const { return path_; }
  // The layout program in it.
  std::string Program() const { return path_ + "/layout.typ"; }
  // Removes it now (a failure is ignored).
  void Remove();

 private:
  std::string path_;
};

// Checks the layout, then creates and fills a work directory: fonts, the
// pictures the layout places, input.json ({"layout", "assets", "preview",
// "probe" only when set}) and layout.typ. Nothing is left behind on failure.
Result<WorkDir> Prepare(const Assets& assets, const Fonts& fonts, const render::Layout& layout, bool preview,
                        bool probe);

// One render job: the pre-check, then Compiler::CompileFresh filling the
// work directory as Prepare does (on a spare's directory when spares are
// kept), with the layout's Meta.Epoch as the document date; the work
// directory is removed whatever the outcome.
Result<std::string> Render(const Context& ctx, const Assets& assets, const Fonts& fonts, bool preview, Format format,
                           const render::Layout& layout);

}  // namespace daze::typst
