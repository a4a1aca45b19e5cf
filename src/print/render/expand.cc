// The expander of nodes, spans and conditions, with the white-space rules of
// text and meta text, loops over lists and tables, and the regions of a page.
#include "print/render/expand.h"

#include <utility>

#include "base/core/text.h"
#include "print/render/expander.h"
#include "print/render/format.h"
#include "print/render/style.h"

namespace daze::render {

namespace {

// Content never reads record data.
const Record kNoData;

// Unicode white space, as meta text normalises it.
bool isSpace(uint32_t r) {
  switch (r) {
    case ' ': case '\t': case '\n': case '\v': case '\f': case '\r':
    case 0x85: case 0xA0: case 0x1680: case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
      return true;
    default:
      return r >= 0x2000 && r <= 0x200A;
  }
}

// Every run of white space as one blank, none at either end.
std::string collapseSpace(std::string_view s) {
  std::string out;
  bool gap = false;
  for (size_t i = 0; i < s.size();) {
    uint32_t r = 0;
    size_t n = DecodeRune(s, i, &r);
    if (n == 0) {
      n = 1;
      r = 0xFFFD;  // an invalid byte is kept as it is, and is no space
    }
    if (isSpace(r)) {
      gap = true;
    } else {
      if (gap && !out.empty()) out += ' ';
      gap = false;
      out.append(s.substr(i, n));
    }
    i += n;
  }
  return out;
}

// Text cut into runs: a blank line (two or more line feeds) is a paragraph
// break, a single line feed a line break; empty lines make no run.
void textRuns(std::string_view text, const TextStyle& style, const std::string& href, spanList* out) {
  std::string s;
  s.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    s += text[i];
  }
  std::string_view rest = s;
  bool first_piece = true;
  while (true) {
    size_t cut = rest.find("\n\n");
    std::string_view piece = rest.substr(0, cut);
    if (!first_piece) out->push_back(parBreak{});
    first_piece = false;
    bool first_line = true;
    while (true) {
      size_t lf = piece.find('\n');
      std::string_view line = piece.substr(0, lf);
      if (!first_line) out->push_back(LSpan(LBreak{}));
      first_line = false;
      if (!line.empty()) out->push_back(LSpan(Run{.Text = std::string(line), .Style = style, .Href = href}));
      if (lf == std::string_view::npos) break;
      piece.remove_prefix(lf + 1);
    }
    if (cut == std::string_view::npos) break;
    size_t next = rest.find_first_not_of('\n', cut);
    if (next == std::string_view::npos) next = rest.size();
    rest.remove_prefix(next);
  }
}

// A primitive value as runs: text through textRuns, every other kind as its
// formatted text (nothing when that is empty).
Error primitiveRuns(spanList* out, const Value& v, const ParsedFormat& f, const TextStyle& style) {
  if (const Text* t = v.As<Text>()) {
    textRuns(t->V, style, "", out);
    return {};
  }
  DAZE_ASSIGN_OR_RETURN(Formatted text, formatPrimitive(v, f.base, f.signed_, f.blankZero));
  if (!text.text.empty()) out->push_back(LSpan(Run{.Text = std::move(text.text), .Style = style, .Href = std::move(text.link)}));
  return {};
}

// The innermost loop variable of that name; `what` names the condition.
Result<const binding*> loopVar(const ctx& c, std::string_view what, const std::string& as) {
  if (!as.empty()) {
    for (auto it = c.scope.vars.rbegin(); it != c.scope.vars.rend(); ++it) {
      if (it->name == as) return &*it;
    }
  }
  return Errorf("{}: {} is not a loop variable", what, Quote(as));
}

}  // namespace

ctx ctx::item(std::string name, Value value, int index, int count) const {
  ctx c{.scope = scope.with(std::move(name), std::move(value), index, count), .prefix = prefix,
        .suffix = suffix + "#" + std::to_string(index), .text = text};
  return c;
}

Error wrap(const std::string& id, const Error& err) {
  if (!err || id.empty()) return err;
  return Wrap(err, id);
}

Record rowRecord(const Table& t, size_t row) {
  Record rec;
  for (size_t k = 0; k < t.Columns.size() && k < t.Rows[row].size(); ++k) {
    if (!t.Rows[row][k].absent()) rec.Set(t.Columns[k].Name, t.Rows[row][k]);
  }
  return rec;
}

bool loopItems(const Value& v, std::vector<Value>* items) {
  items->clear();
  if (const List* l = v.As<List>()) {
    *items = l->Items;
    return true;
  }
  const Table* t = v.As<Table>();
  if (!t || checkTable(t->Columns, t->Rows)) return false;
  items->reserve(t->Rows.size());
  for (size_t j = 0; j < t->Rows.size(); ++j) items->push_back(rowRecord(*t, j));
  return true;
}

Result<std::vector<Value>> loopOver(const ctx& c, const std::string& over) {
  DAZE_ASSIGN_OR_RETURN(Value v, c.scope.need(over));
  std::vector<Value> items;
  if (!loopItems(v, &items)) return Errorf("each over {}: {} is not a list", Quote(over), v.Kind());
  return items;
}

TGrid tableGrid(const Slot& s, const Table& t) {
  TGrid g{.Base = s.Base, .Style = s.Style};
  Row head{.ID = s.Base.ID};
  for (const Column& col : t.Columns) {
    const bool wide = col.Kind == ValueKind::kText || col.Kind == ValueKind::kPhrase || col.Kind == ValueKind::kContent;
    g.Columns.push_back(TColumn{.Width = wide ? Width{.Unit = "fr", .Value = 1} : Width{},
                                .Align = Numeric(col.Kind) ? "right" : "left"});
    const std::string& label = col.Label.empty() ? col.Name : col.Label;
    head.Cells.push_back(TCell{TPara{.Base = {.ID = s.Base.ID}, .Spans = {Lit{.Text = label}}}});
  }
  g.Head = std::move(head);
  g.Rows.push_back(TableRows{.ID = s.Base.ID, .Path = s.Path});
  return g;
}

// --- Nodes -------------------------------------------------------------------

Result<Seq<LNode>> expander::nodes(const Seq<TNode>& list, const ctx& c) const {
  Seq<LNode> out;
  DAZE_RETURN_IF_ERROR(nodes(list, c, &out));
  return out;
}

Error expander::nodes(const Seq<TNode>& list, const ctx& c, Seq<LNode>* out) const {
  for (const TNode& n : list) DAZE_RETURN_IF_ERROR(node(n, c, out));
  return {};
}

Error expander::node(const TNode& n, const ctx& c, Seq<LNode>* out) const {
  if (n.empty()) return Error::New("missing node");
  if (const TBox* b = n.As<TBox>()) {
    Box box{.ID = c.id(b->Base.ID), .Place = b->Base.Place, .Dir = b->Dir, .Gap = b->Gap};
    DAZE_RETURN_IF_ERROR(wrap(b->Base.ID, nodes(b->Children, c, &box.Children)));
    out->push_back(std::move(box));
    return {};
  }
  if (const TPara* p = n.As<TPara>()) return wrap(p->Base.ID, para(*p, c, out));
  if (const TPicture* p = n.As<TPicture>()) {
    std::string sha = p->Src.SHA;
    if (!p->Src.Path.empty()) {
      Result<Value> v = c.scope.need(p->Src.Path);
      if (!v.ok()) return wrap(p->Base.ID, v.error());
      const Image* img = v->As<Image>();
      if (!img) {
        return wrap(p->Base.ID, Errorf("picture path {} is {}, not image", Quote(p->Src.Path), v->Kind()));
      }
      sha = img->SHA;
    }
    if (sha.empty()) return {};
    out->push_back(Picture{.ID = c.id(p->Base.ID), .Place = p->Base.Place, .SHA = std::move(sha), .Width = p->Width,
                           .Height = p->Height, .Fit = p->Fit});
    return {};
  }
  if (const TDivider* d = n.As<TDivider>()) {
    Result<Stroke> s = stroke(theme_.Divider.Color, theme_.Divider.Width, theme_);
    if (!s.ok()) return wrap(d->Base.ID, s.error());
    out->push_back(Divider{.ID = c.id(d->Base.ID), .Place = d->Base.Place, .Stroke = std::move(*s)});
    return {};
  }
  if (const TGrid* g = n.As<TGrid>()) {
    Result<Grid> grid_out = grid(c, *g);
    if (!grid_out.ok()) return wrap(g->Base.ID, grid_out.error());
    out->push_back(std::move(*grid_out));
    return {};
  }
  if (const Each* e = n.As<Each>()) {
    // A separator goes before every item but the first, in that item's context.
    return wrap(e->Base.ID, forEachItem(
                                c, e->Over, e->As,
                                [&](const ctx& ic, int i) -> Error {
                                  if (i > 1) DAZE_RETURN_IF_ERROR(nodes(e->Sep, ic, out));
                                  return nodes(e->Body, ic, out);
                                },
                                [&] { return nodes(e->Else, c, out); }));
  }
  if (const If* f = n.As<If>()) {
    return wrap(f->Base.ID, [&]() -> Error {
      DAZE_ASSIGN_OR_RETURN(bool holds, cond(f->Cond, c));
      return nodes(holds ? f->Then : f->Else, c, out);
    }());
  }
  if (const Switch* s = n.As<Switch>()) {
    return wrap(s->Base.ID, [&]() -> Error {
      for (const Case& k : s->Cases) {
        DAZE_ASSIGN_OR_RETURN(bool holds, cond(k.Cond, c));
        if (holds) return nodes(k.Body, c, out);
      }
      return nodes(s->Default, c, out);
    }());
  }
  if (const Slot* s = n.As<Slot>()) return wrap(s->Base.ID, slot(*s, c, out));
  return Errorf("unknown node {}", TypeName(n));
}

Error expander::para(const TPara& p, const ctx& c, Seq<LNode>* out) const {
  DAZE_ASSIGN_OR_RETURN(TextStyle style, applyText(c.text, theme_, p.Style));
  ctx inner = c;
  inner.text = style;
  spanList sp;
  DAZE_RETURN_IF_ERROR(spans(p.Spans, inner, &sp));
  paras(c.id(p.Base.ID), p.Base.Place, style, sp, out);
  return {};
}

Error expander::slot(const Slot& s, const ctx& c, Seq<LNode>* out) const {
  DAZE_ASSIGN_OR_RETURN(Value v, c.scope.need(s.Path));
  if (const Table* t = v.As<Table>()) {
    DAZE_ASSIGN_OR_RETURN(Grid g, grid(c, tableGrid(s, *t)));
    out->push_back(std::move(g));
    return {};
  }
  if (const Content* ct = v.As<Content>()) return content(c.id(s.Base.ID), ct->Nodes, c, out);
  return Errorf("slot {}: {} is not content or table", Quote(s.Path), v.Kind());
}

Error expander::content(const std::string& id, const std::vector<TNode>& list, const ctx& c, Seq<LNode>* out) const {
  for (const TNode& n : list) DAZE_RETURN_IF_ERROR(CheckContentNode(n));
  const ctx inner{.scope = {.data = &kNoData}, .prefix = id + "/", .text = c.text};
  for (const TNode& n : list) DAZE_RETURN_IF_ERROR(node(n, inner, out));
  return {};
}

void expander::paras(const std::string& id, const Place& place, const TextStyle& style, const spanList& sp,
                     Seq<LNode>* out) const {
  std::vector<Seq<LSpan>> pieces(1);
  for (const spanItem& s : sp) {
    if (s.brk) {
      pieces.emplace_back();
    } else {
      pieces.back().push_back(s.span);
    }
  }
  std::erase_if(pieces, [](const Seq<LSpan>& p) { return p.empty(); });
  if (pieces.empty()) pieces.emplace_back();
  for (size_t k = 0; k < pieces.size(); ++k) {
    Para p{.ID = id, .Place = place, .Justify = theme_.Justify, .Leading = style.Leading,
           .Spans = std::move(pieces[k])};
    if (k > 0) p.Place = Place{.SpaceBefore = theme_.ParSpacing, .Width = place.Width, .Align = place.Align};
    out->push_back(std::move(p));
  }
}

// --- Conditions -----------------------------------------------------------------

Result<bool> expander::cond(const Cond& cnd, const ctx& c) const {
  if (cnd.empty()) return Error::New("missing condition");
  if (const And* a = cnd.As<And>()) {
    for (const Cond& sub : a->Conds) {
      DAZE_ASSIGN_OR_RETURN(bool holds, cond(sub, c));
      if (!holds) return false;
    }
    return true;
  }
  if (const Or* o = cnd.As<Or>()) {
    for (const Cond& sub : o->Conds) {
      DAZE_ASSIGN_OR_RETURN(bool holds, cond(sub, c));
      if (holds) return true;
    }
    return false;
  }
  if (const Not* n = cnd.As<Not>()) {
    DAZE_ASSIGN_OR_RETURN(bool holds, cond(n->Cond, c));
    return !holds;
  }
  if (const Present* p = cnd.As<Present>()) {
    DAZE_ASSIGN_OR_RETURN(scope::Found f, c.scope.lookup(p->Path));
    return f.found && present(f.value);
  }
  if (const First* f = cnd.As<First>()) {
    DAZE_ASSIGN_OR_RETURN(const binding* b, loopVar(c, "first", f->As));
    return b->index == 1;
  }
  if (const Last* l = cnd.As<Last>()) {
    DAZE_ASSIGN_OR_RETURN(const binding* b, loopVar(c, "last", l->As));
    return b->index == b->count;
  }
  return Errorf("unknown condition {}", TypeName(cnd));
}

// --- Spans -------------------------------------------------------------------

Error expander::spans(const Seq<TSpan>& list, const ctx& c, spanList* out) const {
  for (const TSpan& s : list) DAZE_RETURN_IF_ERROR(span(s, c, out));
  return {};
}

Error expander::span(const TSpan& s, const ctx& c, spanList* out) const {
  if (s.empty()) return Error::New("missing span");
  if (const Lit* l = s.As<Lit>()) {
    DAZE_ASSIGN_OR_RETURN(TextStyle style, applyText(c.text, theme_, l->Style));
    if (l->Bold) style.Weight = "bold";
    if (l->Italic) style.Italic = true;
    textRuns(l->Text, style, l->Href, out);
    return {};
  }
  if (const Bind* b = s.As<Bind>()) {
    DAZE_ASSIGN_OR_RETURN(TextStyle style, applyText(c.text, theme_, b->Style));
    DAZE_ASSIGN_OR_RETURN(Value v, c.scope.need(b->Path));
    return bindRuns(out, v, b->Path, b->Format, style);
  }
  if (const IfSpan* f = s.As<IfSpan>()) {
    DAZE_ASSIGN_OR_RETURN(bool holds, cond(f->Cond, c));
    return spans(holds ? f->Then : f->Else, c, out);
  }
  if (const SwitchSpan* sw = s.As<SwitchSpan>()) {
    for (const SpanCase& k : sw->Cases) {
      DAZE_ASSIGN_OR_RETURN(bool holds, cond(k.Cond, c));
      if (holds) return spans(k.Spans, c, out);
    }
    return spans(sw->Default, c, out);
  }
  if (const EachSpan* e = s.As<EachSpan>()) {
    return forEachItem(
        c, e->Over, e->As,
        [&](const ctx& ic, int i) -> Error {
          if (i > 1) DAZE_RETURN_IF_ERROR(spans(e->Sep, ic, out));
          return spans(e->Spans, ic, out);
        },
        [] { return Error(); });
  }
  if (const PageNo* p = s.As<PageNo>()) {
    DAZE_ASSIGN_OR_RETURN(TextStyle style, applyText(c.text, theme_, p->Style));
    out->push_back(LSpan(LPageNo{.Style = std::move(style)}));
    return {};
  }
  if (const PageCount* p = s.As<PageCount>()) {
    DAZE_ASSIGN_OR_RETURN(TextStyle style, applyText(c.text, theme_, p->Style));
    out->push_back(LSpan(LPageCount{.Style = std::move(style)}));
    return {};
  }
  if (s.Is<Break>()) {
    out->push_back(LSpan(LBreak{}));
    return {};
  }
  return Errorf("unknown span {}", TypeName(s));
}

Error expander::bindRuns(spanList* out, const Value& v, std::string_view path, std::string_view format,
                         const TextStyle& style) const {
  switch (v.Kind()) {
    case ValueKind::kPhrase:
      if (!format.empty()) return Errorf("format {} is not valid for phrase", Quote(format));
      for (const Value& part : v.As<Phrase>()->Parts) DAZE_RETURN_IF_ERROR(primitiveRuns(out, part, {}, style));
      return {};
    case ValueKind::kList:
    case ValueKind::kContent:
    case ValueKind::kRecord:
    case ValueKind::kTable:
      return Errorf("bind {}: {} is not inline", Quote(path), v.Kind());
    default: {
      Result<ParsedFormat> f = parseFormat(v.Kind(), format);
      if (!f.ok()) return Wrap(f.error(), "bind " + Quote(path));
      return primitiveRuns(out, v, *f, style);
    }
  }
}

Result<std::string> expander::plain(const Seq<TSpan>& list, const ctx& c) const {
  spanList sp;
  DAZE_RETURN_IF_ERROR(spans(list, c, &sp));
  std::string text;
  for (const spanItem& s : sp) {
    if (s.brk) {
      text += ' ';
      continue;
    }
    const LSpan& l = s.span;
    if (const Run* r = l.As<Run>()) {
      text += r->Text;
    } else if (l.Is<LBreak>()) {
      text += ' ';
    } else {
      return Error::New("page numbers are not allowed in meta");
    }
  }
  return collapseSpace(text);
}

// --- Expand ------------------------------------------------------------------

Result<Layout> Expand(const Template& tpl, const Theme& theme, const Record& record) {
  if (std::vector<std::string> problems = checkTheme(theme); !problems.empty()) {
    std::string joined;
    for (const std::string& p : problems) joined += (joined.empty() ? "" : "; ") + p;
    return Errorf("render: theme: {}", joined);
  }
  Result<TextStyle> base = baseText(theme);
  if (!base.ok()) return Wrap(base.error(), "render: theme");
  Result<TextStyle> header = applyText(*base, theme, theme.Header);
  if (!header.ok()) return Wrap(header.error(), "render: theme header");
  Result<TextStyle> footer = applyText(*base, theme, theme.Footer);
  if (!footer.ok()) return Wrap(footer.error(), "render: theme footer");

  Layout out;
  out.Page = tpl.Page;
  if (out.Page.Paper.empty()) out.Page.Paper = "a4";
  if (out.Page.FirstMarginTop == 0) out.Page.FirstMarginTop = out.Page.MarginTop;

  const expander e(theme);
  // Every region and the meta text start afresh: the record, no loop
  // variables, no id prefix or suffix.
  auto fresh = [&](const TextStyle& style) { return ctx{.scope = {.data = &record}, .text = style}; };

  Result<std::string> title = e.plain(tpl.Meta.Title, fresh(*base));
  if (!title.ok()) return Wrap(title.error(), "render: meta title");
  out.Meta.Title = std::move(*title);
  Result<std::string> author = e.plain(tpl.Meta.Author, fresh(*base));
  if (!author.ok()) return Wrap(author.error(), "render: meta author");
  out.Meta.Author = std::move(*author);

  struct Region {
    const char* name;
    const Seq<TNode>& nodes;
    const TextStyle& style;
    Seq<LNode>* out;
  } regions[] = {
      {"first header", tpl.FirstHeader.empty() ? tpl.Header : tpl.FirstHeader, *header, &out.FirstHeader},
      {"first footer", tpl.FirstFooter.empty() ? tpl.Footer : tpl.FirstFooter, *footer, &out.FirstFooter},
      {"header", tpl.Header, *header, &out.Header},
      {"footer", tpl.Footer, *footer, &out.Footer},
      {"body", tpl.Body, *base, &out.Body},
  };
  for (const Region& r : regions) {
    if (Error err = e.nodes(r.nodes, fresh(r.style), r.out)) return Wrap(err, std::string("render: ") + r.name);
  }
  return out;
}

}  // namespace daze::render
