// Helpers of the typesetting tests: run programs (the built daze executable in
// worker mode, poppler and qpdf) and hold a work directory laid out as a
// render job lays it out.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "base/json/json.h"
#include "print/typst/compiler.h"
#include "testlib/proctest.h"

namespace daze::typsttest {

using proctest::Outcome;
using proctest::RunProgram;

// The built daze executable.
inline std::string Daze() { return proctest::BuiltDaze(); }

// Runs daze with the worker marker and the engine arguments.
Outcome Worker(const std::vector<std::string>& engine_args, const std::vector<std::string>& env = {});

std::string ReadFile(const std::string& path);
void WriteFile(const std::string& path, const std::string& bytes);
bool Exists(const std::string& path);

// The permission bits of a file (links followed).
unsigned FileMode(const std::string& path);
// Every path below `dir`, relative to it, sorted.
std::vector<std::string> Tree(const std::string& dir);

// A fresh empty folder in /tmp; removed with everything in it on destruction.
class TempFolder {
 public:
  TempFolder();
  ~TempFolder();
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// A fresh work directory: fonts/ with the four Liberation Sans faces,
// layout.typ (the carried program); removed on destruction.
class WorkDir {
 public:
  WorkDir();
  ~WorkDir();
  WorkDir(const WorkDir&) = delete;
  WorkDir& operator=(const WorkDir&) = delete;

  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }
  // Writes input.json: {"layout": layout, "assets": assets, "preview", "probe"}.
  void Input(const std::string& layout_json, bool preview = false, bool probe = false,
             const std::string& assets_json = "{}");
  // The command head the daemon builds.
  std::vector<std::string> Head(const std::string& sub) const;
  // compile to out.pdf (PDF/A-2b) / page `page` of out.png at `ppi`.
  Outcome Pdf(const std::vector<std::string>& env = {"SOURCE_DATE_EPOCH=0"}) const;
  Outcome Png(int page, int ppi) const;
  // query <nuv-probe> --field value --one --format json, parsed.
  json::Value Probe() const;

 private:
  std::string path_;
};

// The render bounds as `change` sets them, for the life of the value; those
// before come back after.
class Limited {
 public:
  explicit Limited(const std::function<void(typst::Limits&)>& change) : before_(typst::CurrentLimits()) {
    typst::Limits l = before_;
    change(l);
    typst::SetLimits(l);
  }
  ~Limited() { typst::SetLimits(before_); }
  Limited(const Limited&) = delete;
  Limited& operator=(const Limited&) = delete;

 private:
  typst::Limits before_;
};

// The names of the render jobs' work directories ("nuv-layout-*") in the
// temporary directory.
std::vector<std::string> JobDirs();

// The font lines of pdffonts' report on a PDF (without its heading).
std::vector<std::string> PdfFonts(const std::string& pdf);

// RGBA pixel of a PNG, read with Python's Pillow (an independent decoder).
struct Rgba {
  int r = 0, g = 0, b = 0, a = 0;
};
Rgba Pixel(const std::string& png, int x, int y);
// Width and height of a PNG.
std::pair<int, int> PngSize(const std::string& png);

}  // namespace daze::typsttest
