// The pre-check of a layout against its pictures, the work directory filled with
// fonts, assets and input.json, the built-in fonts, and one render run on it.
#include "print/typst/job.h"

#include <algorithm>
#include <filesystem>

#include "base/core/errors.h"
#include "base/core/text.h"
#include "base/json/writer.h"
#include "data/blob/blob.h"
#include "print/typst/files.h"
#include "print/typst/layout.h"
#include "sandbox/proc/proc.h"

namespace daze::typst {
namespace {

// --- The pre-check ---

constexpr std::string_view kSpace = " \t\n\v\f\r";

// What an image's head may start with: blanks, tabs, carriage returns, line
// feeds.
bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Walks a layout's node lists recursively, adding up its size and noting the image type of each
// picture. One instance has to serve all sections of a layout, because the limits apply to their
// sum.
class Checker {
 public:
  // Without assets only the size counts: pictures are not looked at.
  explicit Checker(const Assets* assets) : assets_(assets) {}

  // Called for top-level sections, for the children of a box and for grid cells alike. The first
  // error ends the walk, so the counts are complete only when no error comes back; an empty list
  // passes.
  Error Nodes(const render::Seq<render::LNode>& nodes) {
    for (const render::LNode& n : nodes) {
      if (Error err = Node(n)) return err;
    }
    return Error();
  }

  // Moves the map out, so it is to be called once, after the last list was walked.
  std::map<std::string, std::string> TakeExtensions() { return std::move(ext_); }
  const LayoutSize& Size() const { return size_; }

 private:
  Error Node(const render::LNode& n) {
    // Counted before the node's kind is known, so containers count as well: a box holding two
    // paragraphs makes three blocks.
    ++size_.blocks;
    if (const auto* p = n.As<render::Para>()) {
      // Only Run spans add text, measured in bytes, not characters: "é" in UTF-8 adds 2. The
      // placement of the paragraph is checked further down.
      for (const render::LSpan& span : p->Spans) {
        if (const auto* run = span.As<render::Run>()) size_.text_bytes += static_cast<int64_t>(run->Text.size());
      }
    }
    if (const auto* p = n.As<render::Picture>()) return Picture(*p);
    if (const auto* g = n.As<render::Grid>()) return Grid(*g);
    if (const auto* b = n.As<render::Box>()) {
      // An empty Dir passes too. The comparison is exact, so "Row" is refused.
      if (b->Dir != "" && b->Dir != "column" && b->Dir != "row") {
        return Errorf("typst: {}: unknown dir {}", b->ID, Quote(b->Dir));
      }
      if (Error err = Place(b->ID, b->Place)) return err;
      return Nodes(b->Children);
    }
    if (const auto* d = n.As<render::Divider>()) return Place(d->ID, d->Place);
    if (const auto* p = n.As<render::Para>()) return Place(p->ID, p->Place);
    return Errorf("typst: unknown layout node {}", render::TypeName(n));
  }

  Error Picture(const render::Picture& p) {
    // Node has already counted the picture as a block, so a size-only walk loses nothing by
    // returning here.
    if (assets_ == nullptr) return Error();
    if (p.Fit != "" && p.Fit != "cover" && p.Fit != "contain" && p.Fit != "stretch") {
      return Errorf("typst: {}: unknown fit {}", p.ID, Quote(p.Fit));
    }
    auto bytes = assets_->find(p.SHA);
    // The key's form matters beyond the lookup, because Fill builds a file name from it. The
    // iterator is dereferenced only after this test.
    if (!blob::ValidKey(p.SHA) || bytes == assets_->end()) {
      return Errorf("typst: {}: missing asset {}", p.ID, Quote(p.SHA));
    }
    std::string_view ext = ImageExt(bytes->second);
    if (ext.empty()) return Errorf("typst: {}: asset {} is not a png, jpeg, gif, webp or svg image", p.ID, p.SHA);
    // Keyed by SHA, so a picture placed several times gives one entry and later one file.
    ext_[p.SHA] = std::string(ext);
    return Place(p.ID, p.Place);
  }

  // Checks the grid's own placement, then the columns, then the rows from the head down. Cells
  // hold node lists, so a grid may contain further grids.
  Error Grid(const render::Grid& g) {
    if (Error err = Place(g.ID, g.Place)) return err;
    for (const render::GridColumn& c : g.Columns) {
      if (Error err = Align(g.ID, c.Align)) return err;
    }
    auto row = [&](const render::GridRow& r) -> Error {
      // Shorter rows pass: with three columns, two cells are accepted and four are refused.
      if (r.Cells.size() > g.Columns.size()) {
        return Errorf("typst: {}: row has {} cells for {} columns", g.ID, r.Cells.size(), g.Columns.size());
      }
      // A row is a block besides the nodes in its cells. A grid with a head and two rows, each of
      // two one-paragraph cells, counts 1 + 3 + 6 = 10.
      ++size_.blocks;
      for (const render::LCell& cell : r.Cells) {
        if (Error err = Nodes(cell)) return err;
      }
      return Error();
    };
    if (g.Head) {
      if (Error err = row(*g.Head)) return err;
    }
    for (const render::GridRow& r : g.Rows) {
      if (Error err = row(r)) return err;
    }
    return Error();
  }

  Error Place(const std::string& id, const render::Place& place) {
    const std::string& unit = place.Width.Unit;
    // Only the unit is looked at here, not the number that goes with it; an empty unit is
    // accepted.
    if (unit != "" && unit != "fr" && unit != "mm") return Errorf("typst: {}: unknown width unit {}", id, Quote(unit));
    return Align(id, place.Align);
  }

  // Splits the text at white space and counts the words for each axis. "top right" gives one
  // vertical and one horizontal word and passes in either order; "left center" gives two
  // horizontal words and is refused. Empty or blank text leaves both counts at 0 and passes.
  static Error Align(const std::string& id, const std::string& text) {
    int horizontal = 0, vertical = 0;
    std::string_view rest = text;
    for (;;) {
      size_t start = rest.find_first_not_of(kSpace);
      if (start == std::string_view::npos) break;
      rest.remove_prefix(start);
      // For the last word find_first_of gives npos, and substr then takes all that is left.
      // Removing it empties `rest`, which ends the loop on the next turn.
      std::string_view word = rest.substr(0, rest.find_first_of(kSpace));
      rest.remove_prefix(word.size());
      if (word == "top" || word == "middle" || word == "bottom") {
        ++vertical;
      } else if (word == "left" || word == "center" || word == "right") {
        ++horizontal;
      } else {
        return Errorf("typst: {}: unknown align {}", id, Quote(text));
      }
    }
    if (horizontal > 1 || vertical > 1) return Errorf("typst: {}: align {} repeats an axis", id, Quote(text));
    return Error();
  }

  const Assets* assets_;
  std::map<std::string, std::string> ext_;
  LayoutSize size_;
};

// The layout's size against the bounds of a render.
Error WithinLimits(const LayoutSize& size) {
  // A bound of zero or less is switched off. A size equal to the bound still passes: with
  // max_blocks at 1000, 1000 blocks are printed and 1001 are refused.
  const Limits limits = CurrentLimits();
  if (limits.max_blocks > 0 && size.blocks > limits.max_blocks) {
    return NewTooLarge(fmt::format(
        "the document is too large to print: it lays out {} blocks (paragraphs, table rows, pictures; an invoice "
        "line or a protocol item takes several), at most {} are printed (print.max_blocks)",
        size.blocks, limits.max_blocks));
  }
  if (limits.max_text_bytes > 0 && size.text_bytes > limits.max_text_bytes) {
    return NewTooLarge(fmt::format(
        "the document is too large to print: it holds {} bytes of text, at most {} are printed "
        "(print.max_text_bytes)",
        size.text_bytes, limits.max_text_bytes));
  }
  return Error();
}

// --- The work directory ---

// input.json: the layout in its codec form, the pictures' paths, the flags.
Result<std::string> EncodeInput(const render::Layout& layout, const std::map<std::string, std::string>& paths,
                                bool preview, bool probe) {
  std::string out;
  json::Writer w(&out);
  w.BeginObject().Key("layout");
  if (Error err = render::Encode(w, layout)) return err;
  w.Key("assets").BeginObject();
  // The map is ordered, so the pictures are written in SHA order whatever their order in the
  // layout.
  for (const auto& [sha, path] : paths) w.Field(sha, path);
  w.EndObject();
  w.Field("preview", preview);
  if (probe) w.Field("probe", true);
  w.EndObject();
  return out;
}

// Expects `dir` to exist and `extensions` to come from CheckLayout on the same layout and assets.
// A failure leaves the files written so far in place; removing them is up to the owner of the
// directory.
Error Fill(const std::string& dir, const Assets& assets, const Fonts& fonts,
           const std::map<std::string, std::string>& extensions, const render::Layout& layout, bool preview,
           bool probe) {
  if (Error err = WriteFonts(dir, fonts)) return err;
  std::map<std::string, std::string> paths;
  // A layout without pictures gets no assets folder.
  if (!extensions.empty()) {
    if (Error err = MakeDir(dir + "/assets")) return Wrap(err, "typst: create assets dir");
  }
  for (const auto& [sha, ext] : extensions) {
    // The relative path goes into input.json, next to which the layout program lies; the
    // directory's own name therefore never enters the input.
    std::string rel = "assets/" + sha + ext;
    // The find is not tested, because CheckLayout put a SHA into `extensions` only after finding
    // it in these assets.
    if (Error err = WriteFile(dir + "/" + rel, assets.find(sha)->second)) return Wrapf(err, "typst: write asset {}", sha);
    paths.emplace(sha, std::move(rel));
  }
  Result<std::string> input = EncodeInput(layout, paths, preview, probe);
  if (!input) return Wrap(input.error(), "typst: encode layout");
  if (Error err = WriteFile(dir + "/input.json", *input)) return Wrap(err, "typst: write layout");
  if (Error err = WriteFile(dir + "/layout.typ", LayoutProgram())) return Wrap(err, "typst: write program");
  return Error();
}

}  // namespace

std::vector<std::string> SHAs(const Fonts& fonts) {
  std::vector<std::string> out;
  out.reserve(fonts.size());
  for (const Font& f : fonts) out.push_back(f.SHA);
  return out;
}

std::string SHA256(std::string_view bytes) { return blob::Sha256Hex(bytes); }

const Fonts& BuiltinFonts() {
  // The initialiser of a function's static runs once, even when threads arrive together. The list
  // is never freed, so references to it stay valid while the process exits.
  static const Fonts* fonts = [] {
    auto* list = new Fonts();
    for (const CarriedFile& f : CarriedFonts()) {
      if (f.name.starts_with("fonts/") && f.name.ends_with(".ttf")) list->push_back({SHA256(f.bytes), f.bytes});
    }
    // CarriedFonts answers in name order, so the list has to be sorted again for the order by SHA.
    std::sort(list->begin(), list->end(), [](const Font& a, const Font& b) { return a.SHA < b.SHA; });
    return list;
  }();
  return *fonts;
}

Error WriteFonts(const std::string& dir, const Fonts& fonts) {
  const std::string folder = dir + "/" + std::string(kFontsDir);
  if (Error err = MakeDir(folder)) return Wrap(err, "typst: create fonts dir");
  for (const Font& f : fonts) {
    // The SHA becomes a file name, so its form is checked before the path is built.
    if (!blob::ValidKey(f.SHA)) return Errorf("typst: font sha {} is not a sha256", Quote(f.SHA));
    // substr shortens itself to the data there is, so fonts of under four bytes, even empty ones,
    // end up as ".ttf".
    std::string_view magic = f.Data.substr(0, 4);
    const char* ext = magic == "OTTO" ? ".otf" : magic == "ttcf" ? ".ttc" : ".ttf";
    if (Error err = WriteFile(folder + "/" + f.SHA + ext, f.Data)) return Wrapf(err, "typst: write font {}", f.SHA);
  }
  return Error();
}

// Judges by the leading bytes alone; the rest of the picture is not decoded, so a damaged file
// with a good start still gets its extension.
std::string_view ImageExt(std::string_view b) {
  if (b.size() >= 8 && b.starts_with("\x89PNG\r\n\x1a\n")) return ".png";
  if (b.size() >= 3 && b.starts_with("\xff\xd8\xff")) return ".jpg";
  if (b.starts_with("GIF8")) return ".gif";
  // RIFF is a container for other formats too, so the type at bytes 8 to 11 decides; bytes 4 to 7
  // hold a length and are skipped.
  if (b.size() > 12 && b.starts_with("RIFF") && b.substr(8, 4) == "WEBP") return ".webp";
  // Leading blanks use up part of this window: an "<svg" behind 512 of them is not found.
  std::string_view head = b.substr(0, 512);
  while (!head.empty() && IsBlank(head.front())) head.remove_prefix(1);
  if (head.starts_with("<svg")) return ".svg";
  // Comments or a doctype may stand between the XML declaration and the root element, so the tag
  // is searched for in the first 1024 bytes, counted from the start of the data, blanks included.
  if (head.starts_with("<?xml") && b.substr(0, 1024).find("<svg") != std::string_view::npos) return ".svg";
  return {};
}

Result<std::map<std::string, std::string>> CheckLayout(const render::Layout& layout, const Assets& assets) {
  const std::string& body_align = layout.Page.BodyAlign;
  if (body_align != "" && body_align != "top" && body_align != "middle" && body_align != "bottom") {
    return Errorf("typst: unknown body align {}", Quote(body_align));
  }
  Checker check(&assets);
  for (const auto* nodes : {&layout.FirstHeader, &layout.FirstFooter, &layout.Header, &layout.Footer, &layout.Body}) {
    if (Error err = check.Nodes(*nodes)) return err;
  }
  // Tested after the whole walk, so an invalid node is reported ahead of an excessive size.
  if (Error err = WithinLimits(check.Size())) return err;
  return check.TakeExtensions();
}

LayoutSize Measure(const render::Layout& layout) {
  // Without assets the checker needs no pictures, and the limits are not applied: the caller gets
  // the bare counts.
  Checker check(nullptr);
  for (const auto* nodes : {&layout.FirstHeader, &layout.FirstFooter, &layout.Header, &layout.Footer, &layout.Body}) {
    (void)check.Nodes(*nodes);
  }
  return check.Size();
}

WorkDir& WorkDir::operator=(WorkDir&& o) noexcept {
  // Without this test, assigning an object to itself would delete its own directory.
  if (this != &o) {
    // The directory held so far goes first; once its path is overwritten nothing could remove it.
    Remove();
    path_ = std::move(o.path_);
    // A moved-from string may still hold text. Cleared, the source's destructor leaves alone the
    // directory that now belongs here.
    o.path_.clear();
  }
  return *this;
}

void WorkDir::Remove() {
  // An empty path means that no directory is owned, so a default, moved-from or already removed
  // object does nothing here.
  if (path_.empty()) return;
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
  path_.clear();
}

Result<WorkDir> Prepare(const Assets& assets, const Fonts& fonts, const render::Layout& layout, bool preview,
                        bool probe) {
  // Checked before anything is created, so a refused layout never touches the disk.
  Result<std::map<std::string, std::string>> extensions = CheckLayout(layout, assets);
  if (!extensions) return extensions.error();
  Result<std::string> path = proc::MakeTempDir("nuv-layout-");
  if (!path) return Wrap(path.error(), "typst: create temp dir");
  // Takes ownership before Fill runs, so that the early return below removes a half-filled
  // directory.
  WorkDir dir(std::move(*path));
  if (Error err = Fill(dir.path(), assets, fonts, *extensions, layout, preview, probe)) return err;
  return dir;
}

Result<std::string> Render(const Context& ctx, const Assets& assets, const Fonts& fonts, bool preview, Format format,
                           const render::Layout& layout) {
  Result<std::map<std::string, std::string>> extensions = CheckLayout(layout, assets);
  if (!extensions) return extensions.error();
  // The callback holds references to this call's locals and arguments, so it may run only until
  // CompileFresh returns.
  return Compiler{}.CompileFresh(ctx, format, layout.Meta.Epoch, [&](const std::string& dir) {
    return Fill(dir, assets, fonts, *extensions, layout, preview, false);
  });
}

}  // namespace daze::typst
