// Blocks as template nodes (Content) and as plain text (PlainText).
#include <algorithm>

#include "base/core/text.h"
#include "print/block/block.h"
#include "print/render/template.h"

namespace daze::block {

namespace {

using render::Seq;
using render::TNode;
using render::TSpan;

// Exact, case-sensitive search of ContentStyles.
bool contentStyle(std::string_view s) {
  return std::find(ContentStyles.begin(), ContentStyles.end(), s) != ContentStyles.end();
}
// A style outside ContentStyles falls back to the empty style instead of failing, since the
// functions that build nodes here have no way to report an error.
std::string styleOf(const std::string& s) { return contentStyle(s) ? s : std::string(); }

// Anything but these three exact words, "Left" or "middle" for example, becomes the empty
// alignment.
std::string alignOf(const std::string& a) { return a == "left" || a == "center" || a == "right" ? a : std::string(); }

// The digest of an image source "assets/<64 lower-case hex digits>.png";
// empty for any other source.
std::string assetSHA(std::string_view src) {
  constexpr std::string_view prefix = "assets/", suffix = ".png";
  constexpr size_t digits = 64;
  // The exact length, 7 + 64 + 4 = 75 characters, is tested along with both ends, so the part
  // between them is the 64 characters cut out below.
  if (src.size() != prefix.size() + digits + suffix.size() || !src.starts_with(prefix) || !src.ends_with(suffix)) {
    return {};
  }
  std::string_view sha = src.substr(prefix.size(), digits);
  bool hex =
      std::all_of(sha.begin(), sha.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
  return hex ? std::string(sha) : std::string();
}

// Grow takes precedence over Width: a Grow of 2 with a Width of 50 gives 2 fr. When neither is
// above zero the width keeps its default.
render::Base base(const Block& b) {
  render::Width width;
  if (b.Grow > 0) {
    width = {.Unit = "fr", .Value = b.Grow};
  } else if (b.Width > 0) {
    width = {.Unit = "mm", .Value = b.Width};
  }
  return render::Base{.ID = b.ID,
                      .Name = b.Name,
                      .Place = {.SpaceBefore = b.SpaceBefore,
                                .Width = width,
                                .Align = alignOf(b.Align),
                                .Keep = b.Keep,
                                .BreakBefore = b.BreakBefore}};
}

// One run gives one span, except a page run, which gives four that read like "Seite 2 / 5". A page
// run keeps its style, but its own text, bold, italic and link are not used.
Seq<TSpan> spans(const std::vector<Inline>& runs) {
  Seq<TSpan> out;
  for (const Inline& in : runs) {
    std::string style = styleOf(in.Style);
    if (in.Page) {
      out.push_back(render::Lit{.Text = "Seite ", .Style = style});
      out.push_back(render::PageNo{.Style = style});
      out.push_back(render::Lit{.Text = " / ", .Style = style});
      out.push_back(render::PageCount{.Style = style});
      continue;
    }
    out.push_back(render::Lit{.Text = in.Text, .Style = style, .Bold = in.Bold, .Italic = in.Italic, .Href = in.Href});
  }
  return out;
}

// "sum", "subtotal", "ruled" or none; in a boxed table "boxed" in front with
// the name's first letter in capitals.
std::string rowStyle(bool boxed, const Row& r) {
  const bool emphasis = r.Emphasis == "true", rule = r.Rule == "true";
  std::string name = emphasis && rule ? "sum" : emphasis ? "subtotal" : rule ? "ruled" : "";
  if (!boxed || name.empty()) return name;
  // Works on ASCII lower-case letters, which all three names start with: "sum" becomes "Sum" and
  // then "boxedSum". The empty name has returned above, so there is a first letter to change.
  name[0] = static_cast<char>(name[0] - 'a' + 'A');
  return "boxed" + name;
}

render::TCell paraCell(Seq<TSpan> s) { return render::TCell{render::TPara{.Spans = std::move(s)}}; }

// The column list fixes the shape of the grid: the head and every row get one cell per column,
// whatever number of cells a row brings.
render::TGrid grid(const Table& t, const Block& b) {
  render::TGrid g{.Base = base(b), .Style = t.Boxed ? "boxed" : "table"};
  bool headed = false;
  for (const Col& c : t.Columns) {
    render::Width w;
    // The sign of a column's width selects its unit: 3 means 3 fr, -25 means 25 mm, and 0 leaves
    // the default width.
    if (c.Width > 0) {
      w = {.Unit = "fr", .Value = c.Width};
    } else if (c.Width < 0) {
      w = {.Unit = "mm", .Value = -c.Width};
    }
    g.Columns.push_back(render::TColumn{.Width = w, .Align = alignOf(c.Align)});
    headed = headed || !TrimSpace(c.Header).empty();
  }
  // One header that is not blank is enough for a head row. It then holds a cell for every column,
  // blank ones too, so that the headers stay above their own columns.
  if (headed) {
    render::Row head;
    for (const Col& c : t.Columns) head.Cells.push_back(paraCell({render::Lit{.Text = c.Header}}));
    g.Head = std::move(head);
  }
  for (const Row& r : t.Rows) {
    render::Row row{.Style = rowStyle(t.Boxed, r)};
    for (size_t k = 0; k < t.Columns.size(); ++k) {
      // A row with two cells in a table of three columns gets an empty third cell. Cells past the
      // last column are not printed, though collectLines still lists them.
      row.Cells.push_back(k < r.Cells.size() ? paraCell(spans(r.Cells[k].items())) : render::TCell());
    }
    g.Rows.push_back(std::move(row));
  }
  return g;
}

// At most one node per block.
std::optional<TNode> node(const Block& b) {
  if (b.Kind == "box") {
    render::TBox box{.Base = base(b), .Dir = b.Dir == "row" ? "row" : "", .Gap = b.Gap};
    for (const Block& c : b.Children) {
      // Children that give no node are skipped, but the box itself is returned even when none is
      // left.
      if (std::optional<TNode> n = node(c)) box.Children.push_back(std::move(*n));
    }
    return TNode(std::move(box));
  }
  if (b.Kind == "text") return TNode(render::TPara{.Base = base(b), .Style = styleOf(b.Style), .Spans = spans(b.Text)});
  if (b.Kind == "image") {
    std::string sha = b.Image ? assetSHA(b.Image->Source) : std::string();
    // An absent image and a source that is no asset name both end here, so b.Image is known to be
    // set in the line below.
    if (sha.empty()) return std::nullopt;
    return TNode(render::TPicture{.Base = base(b), .Src = {.SHA = std::move(sha)}, .Width = b.Image->Width});
  }
  if (b.Kind == "table") {
    if (!b.Table) return std::nullopt;
    return TNode(grid(*b.Table, b));
  }
  if (b.Kind == "divider") return TNode(render::TDivider{.Base = base(b)});
  return std::nullopt;
}

// Trims after joining, so spaces between runs survive: " a" and " b " give "a b". Page runs add
// just their own text, not the "Seite" wording from spans.
std::string inlineText(const std::vector<Inline>& runs) {
  std::string s;
  for (const Inline& in : runs) s += in.Text;
  return std::string(TrimSpace(s));
}

// Collects a block's own lines before those of its children, which keeps document order. A text
// block gives one line even when it is empty, and a table one line per row without its column
// headers. Other kinds add nothing themselves.
void collectLines(std::vector<std::string>* lines, const Block& b) {
  if (b.Kind == "text") lines->push_back(inlineText(b.Text));
  if (b.Kind == "table") {
    if (!b.Table) return;
    for (const Row& r : b.Table->Rows) {
      std::string line;
      for (size_t c = 0; c < r.Cells.size(); ++c) {
        // The separator depends on position alone, so an empty cell still shows: "a", "" and "c"
        // give "a |  | c".
        if (c > 0) line += " | ";
        line += inlineText(r.Cells[c].items());
      }
      lines->push_back(std::move(line));
    }
  }
  for (const Block& c : b.Children) collectLines(lines, c);
}

}  // namespace

// Gathers the nodes of all blocks in one outer box with a gap of 2. If no block gives a node the
// result is an empty Content, not a Content with an empty box.
render::Content Content(const std::vector<Block>& blocks) {
  render::TBox box{.Gap = 2};
  for (const Block& b : blocks) {
    if (std::optional<TNode> n = node(b)) box.Children.push_back(std::move(*n));
  }
  if (box.Children.empty()) return render::Content{};
  return render::Content{.Nodes = {TNode(std::move(box))}};
}

std::string PlainText(const Block& b) {
  std::vector<std::string> lines;
  collectLines(&lines, b);
  std::string out;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) out += '\n';
    out += lines[i];
  }
  // Removes blank lines at the start and end of the joined text; those in between stay.
  return std::string(TrimSpace(out));
}

}  // namespace daze::block
