// Rich-text blocks: the content people write (the free text of an invoice,
// the body of a site-protocol item), stored as JSON trees in document blocks
// and protocol item bodies.
//
// A block tree carries layout and inline formatting but never template
// logic: no loops, conditions, insertions or bindings. `check` refuses a tree
// that does; `Content` turns blocks into template nodes a slot prints;
// `PlainText` flattens a tree for word diffs and audit texts.
//
//   block::Block b;
//   if (Error err = block::Unmarshal(stored, &b)) ...
//   if (Error err = block::check("block", b)) ...
//   render::Content c = block::Content({b});
//
// The JSON reader matches keys without regard to case and ignores keys it
// does not know; the writer uses the exact keys below in their order and
// leaves empty values out. Nothing here keeps state.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/core/error.h"
#include "print/render/codec.h"
#include "print/render/value.h"

namespace daze::json {
class Value;
class Writer;
}  // namespace daze::json

namespace daze::block {

// The text styles stored content may use; a theme that prints content
// defines all three. Other style names print without style.
inline constexpr std::array<std::string_view, 3> ContentStyles = {"title", "subject", "muted"};

// One run of text.
struct Inline {
  std::string Text;
  std::string Bind;  // a binding path; must stay empty
  std::string Href;
  std::string Style;
  bool Bold = false;
  bool Italic = false;
  bool Page = false;  // prints "Seite ", the page number, " / " and the page count instead of Text
};

struct Image {
  std::string Source;  // "assets/" + SHA-256 (64 lower-case hex digits) + ".png"; anything else prints nothing
  double Width = 0;    // mm
};

struct Col {
  std::string Header;
  double Width = 0;  // > 0 a share of the table width, < 0 fixed millimetres (sign dropped), 0 automatic
  std::string Align;
};

// One table row; a cell is a list of runs. Absent lists are written null.
struct Row {
  std::string Repeat;    // must stay empty
  std::string If;        // must stay empty
  std::string Emphasis;  // "" or "true"
  std::string Rule;      // "" or "true"
  render::Seq<render::Seq<Inline>> Cells;
};

struct Table {
  render::Seq<Col> Columns;
  render::Seq<block::Row> Rows;
  bool Boxed = false;
};

struct Block {
  std::string Kind;  // "box", "text", "image", "table", "divider"; others print nothing
  std::string ID;
  std::string Name;
  std::string Repeat;  // template attributes: must stay empty
  std::string Alias;
  std::string If;
  std::string Insert;
  std::string Dir;         // box: "row" side by side, anything else stacked
  double Gap = 0;          // box: mm between children
  double SpaceBefore = 0;  // mm
  double Width = 0;        // mm, used when > 0 and Grow is not
  double Grow = 0;         // share of the free width, used when > 0
  std::string Align;       // "left", "center", "right"; others ignored
  std::string Style;       // text block: one of ContentStyles takes effect
  double Leading = 0;      // kept, never printed
  bool Keep = false;
  bool BreakBefore = false;
  std::vector<Inline> Text;  // text block
  std::optional<block::Image> Image;
  std::optional<block::Table> Table;
  std::vector<Block> Children;  // printed for boxes only
};

// --- JSON ---

Result<std::string> Marshal(const Block& b);
// Reads one block; exactly "null" leaves a zero block. A value of the wrong
// JSON type fails with the keys down to it ("block: children: [0]: bold:
// cannot read string as boolean").
Error Unmarshal(std::string_view json, Block* out);
// The same inside another JSON document; a number that is not finite
// shows in the writer's error().
void Encode(json::Writer& w, const Block& b);
Error Decode(const json::Value& in, Block* out);

// --- Checks and conversions ---

// Refuses template logic anywhere in the tree; the first failure wins.
// `path` names the block in messages ("block", then "block.children[0]",
// "block.text[1]", "block.table.rows[0].cells[1][0]").
Error check(std::string_view path, const Block& b);
// The check of one run at `path`.
Error checkInline(const Inline& in, std::string_view path);

// The blocks as content: one stacked box (no id, gap 2 mm) holding the
// blocks' nodes, or no nodes at all when no block prints anything. Never
// fails: what cannot print is left out.
render::Content Content(const std::vector<Block>& blocks);

// One line per text block and per table row (the cells joined by " | "),
// depth first, joined by line feeds and trimmed.
std::string PlainText(const Block& b);

}  // namespace daze::block
