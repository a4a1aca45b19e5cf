// The walk shared by template and grid expansion (expand.cc, grid.cc); not
// part of the package's interface.
#pragma once

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "base/core/error.h"
#include "print/render/layout.h"
#include "print/render/scope.h"
#include "print/render/template.h"
#include "print/render/theme.h"
#include "print/render/value.h"

namespace daze::render {

// What a node's descendants inherit; copied at every step, so a change made
// for one node is seen only below it.
struct ctx {
  render::scope scope;
  std::string prefix;  // put before every element id produced below
  std::string suffix;  // put after it: "#" and the item number per loop level
  TextStyle text;      // resolved against the theme

  // The context of loop item `index` of `count`.
  ctx item(std::string name, Value value, int index, int count) const;
  // The output id of a template node's id; empty stays empty.
  std::string id(const std::string& tid) const { return tid.empty() ? std::string() : prefix + tid + suffix; }
};

// Where a span list is cut into paragraphs. Never part of a layout.
struct parBreak {};
// One expanded span, or a paragraph break.
struct spanItem {
  spanItem(LSpan s) : span(std::move(s)) {}  // NOLINT: implicit by design
  spanItem(parBreak) : brk(true) {}          // NOLINT
  LSpan span;
  bool brk = false;
};
using spanList = std::vector<spanItem>;

// The error with the node id in front, keeping the cause; unchanged for no
// error or an empty id.
Error wrap(const std::string& id, const Error& err);

// One collected body row of a grid, built once its position is known.
struct builtRow {
  Seq<LCell> cells;
  std::vector<ValueKind> kinds;  // per column; kNone where no kind can be told
};
struct pendingRow {
  std::vector<std::string> styles;  // the row's own style, then its matching conditional ones
  std::function<Result<builtRow>(const std::vector<TextStyle>& columns)> build;
};

class expander {
 public:
  explicit expander(const Theme& theme) : theme_(theme) {}

  Result<Seq<LNode>> nodes(const Seq<TNode>& list, const ctx& c) const;
  Error nodes(const Seq<TNode>& list, const ctx& c, Seq<LNode>* out) const;
  Result<bool> cond(const Cond& cnd, const ctx& c) const;
  Error content(const std::string& id, const std::vector<TNode>& list, const ctx& c, Seq<LNode>* out) const;
  void paras(const std::string& id, const Place& place, const TextStyle& style, const spanList& spans,
             Seq<LNode>* out) const;
  // `path` only names the value in messages.
  Error bindRuns(spanList* out, const Value& v, std::string_view path, std::string_view format,
                 const TextStyle& style) const;
  Error spans(const Seq<TSpan>& list, const ctx& c, spanList* out) const;
  // Meta text: the runs' texts in one line.
  Result<std::string> plain(const Seq<TSpan>& list, const ctx& c) const;

  // Grid expansion (grid.cc).
  Result<Grid> grid(const ctx& c, const TGrid& g) const;

 private:
  Error node(const TNode& n, const ctx& c, Seq<LNode>* out) const;
  Error para(const TPara& p, const ctx& c, Seq<LNode>* out) const;
  Error slot(const Slot& s, const ctx& c, Seq<LNode>* out) const;
  Error span(const TSpan& s, const ctx& c, spanList* out) const;

  Error rows(const Seq<TRow>& list, size_t ncols, std::vector<pendingRow>* pending, const ctx& c) const;
  Error row(const TRow& r, size_t ncols, std::vector<pendingRow>* pending, const ctx& c) const;
  Result<pendingRow> plainRow(size_t ncols, const ctx& c, const Row& r) const;
  Error tableRows(size_t ncols, std::vector<pendingRow>* pending, const ctx& c, const TableRows& t) const;
  Result<std::vector<std::string>> styleIf(const std::string& name, const Seq<StyleRule>& rules, const ctx& c) const;
  Result<GridRow> finishRow(const Seq<TColumn>& columns, RowStyleDef def, const ctx& c, const pendingRow& p,
                            std::vector<ValueKind>* kinds) const;
  ValueKind boundKind(const TCell& cell, const ctx& c) const;
  Error cell(const std::string& id, const Value& v, const ctx& c, LCell* out) const;

  const Theme& theme_;
};

// The items a loop walks: a list's elements, or one record per row of a
// table that passes its check. False for anything else.
bool loopItems(const Value& v, std::vector<Value>* items);

// Row `row` of a table as a record of its column names; absent cells are
// left out.
Record rowRecord(const Table& t, size_t row);
// The items of the value at `over`; fails "each over %q: %s is not a list".
Result<std::vector<Value>> loopOver(const ctx& c, const std::string& over);

// Calls body(item context, 1-based index) for every item of the list at
// `over`, bound to `as`, or none() when there is no item; stops at the first
// error.
template <class Body, class None>
Error forEachItem(const ctx& c, const std::string& over, const std::string& as, Body body, None none) {
  DAZE_ASSIGN_OR_RETURN(std::vector<Value> items, loopOver(c, over));
  if (items.empty()) return none();
  const int count = static_cast<int>(items.size());
  for (int i = 1; i <= count; ++i) DAZE_RETURN_IF_ERROR(body(c.item(as, items[i - 1], i, count), i));
  return {};
}

// The grid a slot makes of a table value.
TGrid tableGrid(const Slot& s, const Table& t);

}  // namespace daze::render
