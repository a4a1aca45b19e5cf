// Grid expansion: body rows are collected first (loops, conditions and tables
// evaluated) and built once their final positions are known, since the
// first, last and later rows look different.
#include "base/core/text.h"
#include "print/render/expander.h"
#include "print/render/style.h"

namespace daze::render {

namespace {

// One cell per column: one(k, context with column k's text style, the cell,
// its kind) fills each.
template <class One>
Result<builtRow> eachCell(const ctx& c, const std::vector<TextStyle>& columns, One one) {
  builtRow out;
  out.cells.mark_present();
  for (size_t k = 0; k < columns.size(); ++k) {
    ctx cc = c;
    cc.text = columns[k];
    LCell cell;
    ValueKind kind = ValueKind::kNone;
    DAZE_RETURN_IF_ERROR(one(k, cc, &cell, &kind));
    out.cells.push_back(std::move(cell));
    out.kinds.push_back(kind);
  }
  return out;
}

}  // namespace

// Resolves the style, builds the head, collects the body as pending rows, builds those by position
// and settles the column alignment last. Pending rows refer into g, which must therefore stay
// alive and unchanged during the call.
Result<Grid> expander::grid(const ctx& c, const TGrid& g) const {
  DAZE_ASSIGN_OR_RETURN(GridStyleDef gs, gridStyle(theme_, g.Style));
  Grid out{.ID = c.id(g.Base.ID), .Place = g.Base.Place, .ColumnGap = gs.ColumnGap, .RowGap = gs.RowGap};
  DAZE_ASSIGN_OR_RETURN(out.Frame, resolveStroke(gs.Frame, theme_));
  const size_t ncols = g.Columns.size();

  if (g.Head) {
    DAZE_ASSIGN_OR_RETURN(pendingRow head, plainRow(ncols, c, *g.Head));
    DAZE_ASSIGN_OR_RETURN(RowStyleDef def, mergeRow(RowStyleDef{}, theme_, gs.Head));
    // The head's kinds are dropped, so a value bound in a heading has no say in the column's
    // alignment.
    std::vector<ValueKind> unused;
    DAZE_ASSIGN_OR_RETURN(out.Head, finishRow(g.Columns, std::move(def), c, head, &unused));
  }

  std::vector<pendingRow> pending;
  DAZE_RETURN_IF_ERROR(rows(g.Rows, ncols, &pending, c));
  std::vector<ValueKind> kinds(ncols, ValueKind::kNone);
  for (size_t i = 0; i < pending.size(); ++i) {
    RowStyleDef def;
    if (i > 0) def.RuleAbove = gs.BodyRule;
    // Of three rows, the first gets Body and First, the second Body alone and the third Body and
    // Last; a single row gets all three, in that order.
    const std::string_view first = i == 0 ? std::string_view(gs.First) : std::string_view();
    const std::string_view last = i + 1 == pending.size() ? std::string_view(gs.Last) : std::string_view();
    for (std::string_view name : {std::string_view(gs.Body), first, last}) {
      DAZE_ASSIGN_OR_RETURN(def, mergeRow(std::move(def), theme_, name));
    }
    std::vector<ValueKind> row_kinds;
    DAZE_ASSIGN_OR_RETURN(GridRow r, finishRow(g.Columns, std::move(def), c, pending[i], &row_kinds));
    // The first body row that knows a column's kind decides it.
    for (size_t k = 0; k < ncols && k < row_kinds.size(); ++k) {
      if (kinds[k] == ValueKind::kNone) kinds[k] = row_kinds[k];
    }
    out.Rows.push_back(std::move(r));
  }

  out.Columns.mark_present();
  for (size_t k = 0; k < ncols; ++k) {
    const TColumn& col = g.Columns[k];
    // An explicit alignment wins; otherwise the kind found in the body decides, which is why the
    // columns come after the rows.
    std::string align = !col.Align.empty() ? col.Align : Numeric(kinds[k]) ? "right" : "left";
    out.Columns.push_back(GridColumn{.Width = col.Width, .Align = std::move(align)});
  }
  return out;
}

// Calls row, which calls back here for loops and conditions, so nested rows land flat in the one
// pending list, in output order.
Error expander::rows(const Seq<TRow>& list, size_t ncols, std::vector<pendingRow>* pending, const ctx& c) const {
  for (const TRow& r : list) DAZE_RETURN_IF_ERROR(row(r, ncols, pending, c));
  return {};
}

Error expander::row(const TRow& r, size_t ncols, std::vector<pendingRow>* pending, const ctx& c) const {
  if (r.empty()) return Error::New("missing row");
  if (const Row* plain = r.As<Row>()) {
    DAZE_ASSIGN_OR_RETURN(pendingRow p, plainRow(ncols, c, *plain));
    pending->push_back(std::move(p));
    return {};
  }
  if (const EachRow* e = r.As<EachRow>()) {
    // Else rows get the outer context c, as there is no item to bind.
    return wrap(e->ID, forEachItem(
                           c, e->Over, e->As, [&](const ctx& ic, int) { return rows(e->Rows, ncols, pending, ic); },
                           [&] { return rows(e->Else, ncols, pending, c); }));
  }
  if (const IfRow* f = r.As<IfRow>()) {
    // The immediately called lambda lets wrap put the id on a failing condition as well as on
    // failing rows. Only the chosen branch is walked, so errors in the other stay unreported.
    return wrap(f->ID, [&]() -> Error {
      DAZE_ASSIGN_OR_RETURN(bool holds, cond(f->Cond, c));
      return rows(holds ? f->Then : f->Else, ncols, pending, c);
    }());
  }
  if (const TableRows* t = r.As<TableRows>()) return wrap(t->ID, tableRows(ncols, pending, c, *t));
  return Errorf("unknown row {}", TypeName(r));
}

Result<pendingRow> expander::plainRow(size_t ncols, const ctx& c, const Row& r) const {
  if (r.Cells.size() != ncols) {
    return wrap(r.ID, Errorf("row has {} cells, grid has {} columns", r.Cells.size(), ncols));
  }
  // Conditions are decided now, while the cells wait for build.
  Result<std::vector<std::string>> styles = styleIf(r.Style, r.StyleIf, c);
  if (!styles.ok()) return wrap(r.ID, styles.error());
  // The closure copies c because a loop's item context is a temporary that is gone by the time
  // build runs; r is only referenced.
  pendingRow p{.styles = std::move(*styles)};
  // The row outlives the grid's expansion, which is where build runs.
  p.build = [this, &r, c](const std::vector<TextStyle>& columns) {
    return eachCell(c, columns, [&](size_t k, const ctx& cc, LCell* out, ValueKind* kind) {
      *kind = boundKind(r.Cells[k], c);
      return wrap(r.ID, nodes(r.Cells[k], cc, out));
    });
  };
  return p;
}

Error expander::tableRows(size_t ncols, std::vector<pendingRow>* pending, const ctx& c, const TableRows& t) const {
  DAZE_ASSIGN_OR_RETURN(Value v, c.scope.need(t.Path));
  const Table* table = v.As<Table>();
  if (!table) return Errorf("table rows over {}: {} is not a table", Quote(t.Path), v.Kind());
  DAZE_RETURN_IF_ERROR(checkTable(table->Columns, table->Rows));
  // build indexes the table's columns by the grid's column number, so the counts have to agree.
  if (table->Columns.size() != ncols) {
    return Errorf("table {} has {} columns, grid has {}", Quote(t.Path), table->Columns.size(), ncols);
  }
  const int count = static_cast<int>(table->Rows.size());
  for (int j = 0; j < count; ++j) {
    // Each row gets its own item context: style rules can read its values under t.As, and the item
    // number in the suffix keeps ids apart between rows.
    const ctx rc = c.item(t.As, rowRecord(*table, static_cast<size_t>(j)), j + 1, count);
    DAZE_ASSIGN_OR_RETURN(std::vector<std::string> styles, styleIf(t.Style, t.StyleIf, rc));
    pendingRow p{.styles = std::move(styles)};
    // Holding the value keeps the table alive until the row is built.
    p.build = [this, v, j, rc, &t](const std::vector<TextStyle>& columns) {
      const Table& tab = *v.As<Table>();
      const std::string id = rc.id(t.ID);
      return eachCell(rc, columns, [&](size_t k, const ctx& cc, LCell* out, ValueKind* kind) {
        // Taken from the column's declaration, not the cell, so an absent cell in the first row
        // does not hide the kind.
        const Column& col = tab.Columns[k];
        *kind = Primitive(col.Kind) ? col.Kind : ValueKind::kNone;
        return Wrapf(cell(id, tab.Rows[static_cast<size_t>(j)][k], cc, out), "column {}", Quote(col.Name));
      });
    };
    pending->push_back(std::move(p));
  }
  return {};
}

// Every matching rule counts, not just the first. finishRow merges the names in this order, so
// later rules go over earlier ones and over the row's own style.
Result<std::vector<std::string>> expander::styleIf(const std::string& name, const Seq<StyleRule>& rules,
                                                   const ctx& c) const {
  std::vector<std::string> out;
  if (!name.empty()) out.push_back(name);
  for (const StyleRule& rule : rules) {
    DAZE_ASSIGN_OR_RETURN(bool holds, cond(rule.If, c));
    if (holds) out.push_back(rule.Style);
  }
  return out;
}

// Serves head and body rows alike. def arrives with the styles of the row's position, and the
// row's own go over them.
Result<GridRow> expander::finishRow(const Seq<TColumn>& columns, RowStyleDef def, const ctx& c, const pendingRow& p,
                                    std::vector<ValueKind>* kinds) const {
  for (const std::string& name : p.styles) {
    DAZE_ASSIGN_OR_RETURN(def, mergeRow(std::move(def), theme_, name));
  }
  DAZE_ASSIGN_OR_RETURN(RowStyle style, rowStyle(def, theme_));
  // The row's text style goes over the column's, field by field.
  std::vector<TextStyle> texts;
  texts.reserve(columns.size());
  for (const TColumn& col : columns) {
    DAZE_ASSIGN_OR_RETURN(TextStyle text, applyText(c.text, theme_, col.Style));
    DAZE_ASSIGN_OR_RETURN(text, applyText(text, theme_, def.Text));
    texts.push_back(std::move(text));
  }
  // Runs last because the cells inherit the finished text styles; eachCell makes one cell per
  // entry of texts.
  DAZE_ASSIGN_OR_RETURN(builtRow built, p.build(texts));
  *kinds = std::move(built.kinds);
  return GridRow{.Style = std::move(style), .Cells = std::move(built.cells)};
}

// A kind can be told only from a cell that is one paragraph holding one binding; a label span
// beside the value gives kNone and leaves the column to later rows. A failed lookup gives kNone
// too, not an error.
ValueKind expander::boundKind(const TCell& cell, const ctx& c) const {
  if (cell.size() != 1) return ValueKind::kNone;
  const TPara* p = cell[0].As<TPara>();
  if (!p || p->Spans.size() != 1) return ValueKind::kNone;
  const Bind* b = p->Spans[0].As<Bind>();
  if (!b) return ValueKind::kNone;
  Result<scope::Found> f = c.scope.lookup(b->Path);
  if (!f.ok() || !f->found) return ValueKind::kNone;
  return f->value.Kind();
}

// An absent value leaves the cell empty, content brings its own nodes, and anything else is
// printed as spans in the column's text style.
Error expander::cell(const std::string& id, const Value& v, const ctx& c, LCell* out) const {
  if (v.absent()) return {};
  if (const Content* ct = v.As<Content>()) return content(id, ct->Nodes, c, out);
  spanList sp;
  // No path is passed, as tableRows puts the column's name in front of the error. The empty format
  // picks the kind's default.
  DAZE_RETURN_IF_ERROR(bindRuns(&sp, v, "", "", c.text));
  paras(id, Place{}, c.text, sp, out);
  return {};
}

}  // namespace daze::render
