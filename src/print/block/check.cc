// The refusal of template logic in a block tree: bindings in runs, links, image
// sources and column headers, and repeat, alias, if and insert attributes, named by path.
#include "base/core/text.h"
#include "print/block/block.h"

namespace daze::block {

namespace {

// Only the opening braces are looked for: text with a lone "{{" and no closing pair is refused as
// well, while "}}" alone passes.
bool hasBinding(std::string_view s) { return s.find("{{") != std::string_view::npos; }

// A named text member of a block or row.
using Attr = std::pair<std::string_view, const std::string*>;

}  // namespace

// Bind is refused for being non-empty, whatever it holds, while Text and Href may hold anything
// but "{{". The first hit is returned and an empty Error means the run passed.
Error checkInline(const Inline& in, std::string_view path) {
  if (!in.Bind.empty()) return Errorf("span at {} carries a bind: {}", path, Quote(in.Bind));
  if (hasBinding(in.Text)) return Errorf("span at {} contains a binding: {}", path, Quote(in.Text));
  if (hasBinding(in.Href)) return Errorf("span href at {} contains a binding: {}", path, Quote(in.Href));
  return {};
}

// Walks the tree depth first and stops at the first error. Kind is not consulted, so a table
// carried by a text block is checked too. Each level extends the path it was given: from "body",
// run 0 of child 2 is named "body.children[2].text[0]".
Error check(std::string_view path, const Block& b) {
  const Attr attrs[] = {{"repeat", &b.Repeat}, {"alias", &b.Alias}, {"if", &b.If}, {"insert", &b.Insert}};
  for (const auto& [name, value] : attrs) {
    if (!value->empty()) return Errorf("block at {} carries a {} attribute: {}", path, Quote(name), Quote(*value));
  }
  for (size_t i = 0; i < b.Text.size(); ++i) {
    DAZE_RETURN_IF_ERROR(checkInline(b.Text[i], fmt::format("{}.text[{}]", path, i)));
  }
  if (b.Image && hasBinding(b.Image->Source)) {
    return Errorf("image source at {} contains a binding: {}", path, Quote(b.Image->Source));
  }
  if (const Table* t = b.Table ? &*b.Table : nullptr) {
    for (size_t i = 0; i < t->Columns.size(); ++i) {
      const std::string& header = t->Columns[i].Header;
      if (hasBinding(header)) {
        return Errorf("table column header [{}] at {} contains a binding: {}", i, path, Quote(header));
      }
    }
    for (size_t r = 0; r < t->Rows.size(); ++r) {
      const Row& row = t->Rows[r];
      if (!row.Repeat.empty() || !row.If.empty()) return Errorf("table row [{}] at {} carries repeat/if", r, path);
      const Attr marks[] = {{"emphasis", &row.Emphasis}, {"rule", &row.Rule}};
      for (const auto& [name, value] : marks) {
        // These two marks may hold the literal "true", the one value rowStyle in content.cc acts
        // on. Anything else, "false" included, counts as an expression and is refused.
        if (!value->empty() && *value != "true") {
          return Errorf("table row [{}] at {} carries a {} expression: {}", r, path, name, Quote(*value));
        }
      }
      for (size_t c = 0; c < row.Cells.size(); ++c) {
        for (size_t k = 0; k < row.Cells[c].size(); ++k) {
          DAZE_RETURN_IF_ERROR(
              checkInline(row.Cells[c][k], fmt::format("{}.table.rows[{}].cells[{}][{}]", path, r, c, k)));
        }
      }
    }
  }
  for (size_t i = 0; i < b.Children.size(); ++i) {
    DAZE_RETURN_IF_ERROR(check(fmt::format("{}.children[{}]", path, i), b.Children[i]));
  }
  return {};
}

}  // namespace daze::block
