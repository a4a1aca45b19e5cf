// The walk that validates a template: paths resolved against the schema and the
// loop variables, guards carried down the branches, styles, nodes, rows and spans.
#include "print/render/validate.h"

#include <memory>
#include <optional>
#include <utility>

#include "base/core/text.h"
#include "print/render/describe.h"
#include "print/render/format.h"
#include "print/render/scope.h"
#include "print/render/style.h"

namespace daze::render {

// Walks a template's tree and collects problems instead of stopping at the first one. Validate
// feeds one validator the theme's messages, the two metadata lists and then the five node regions,
// so the order of its calls is the order of the findings. Paths go through resolve, which finds
// the schema field and a canonical spelling of the path; use adds the check that optional fields
// on the way are guarded. The guards come from trueGuards and falseGuards, which read conditions,
// and travel in the vctx beside the loop variables. The list problems_ is the one thing the walk
// changes.
DAZE_DESCRIBE(Problem, DAZE_FIELD(Problem, Node), detail::F<&Problem::Msg>("Msg", /*always=*/true))

std::string Problem::String() const { return Node.empty() ? Msg : Node + ": " + Msg; }

namespace {

// One loop variable.
struct vvar {
  std::string name;                    // the loop's As; an empty name is never found
  // Shared, so copying a context copies a pointer and not the field tree. A resolved path may
  // point into this field and is valid only while some context still holds the variable.
  std::shared_ptr<const SchemaField> field;  // describes one item
  std::string canon;                   // the canonical path of one item: the list's, then "[]"
  bool dynamic = false;                // an item's fields are not known from the schema
};

// What is handed down the tree. Every step makes its own copy, so a branch
// never sees the variables or guards of a sibling.
struct vctx {
  std::string place;
  std::vector<vvar> vars;           // outermost first
  // Canonical rather than as written, so a guard spelled through a loop variable matches any other
  // spelling that leads to the same field.
  std::vector<std::string> guards;  // canonical paths known to be present here

  vctx with(vvar v) const {
    vctx c = *this;
    c.vars.push_back(std::move(v));
    return c;
  }
  vctx guard(const std::vector<std::string>& more) const {
    if (more.empty()) return *this;
    vctx c = *this;
    c.guards.insert(c.guards.end(), more.begin(), more.end());
    return c;
  }
  // The context inside an element: its id becomes the place when it has one.
  vctx at(const std::string& id) const {
    if (id.empty()) return *this;
    vctx c = *this;
    c.place = id;
    return c;
  }
  bool hasVar(std::string_view name) const {
    for (const vvar& v : vars) {
      if (v.name == name) return true;
    }
    return false;
  }
};

// What a path leads to.
struct resolved {
  const SchemaField* field = nullptr;
  // When false, field points at kUnknownField, whose Kind means nothing: callers test known before
  // they look at the kind.
  bool known = true;  // false: a field of a dynamic item, of unknown kind
  std::string canon;
  // For a path that starts at a loop variable these begin below the item. The optional fields on
  // the way to the list were already reported where the loop names it.
  std::vector<std::string> optionals;  // canonical paths of the optional fields passed, in path order
};

// Both fields live as long as the program, so a resolved path can point at them without owning
// anything.
const SchemaField kIndexField{.Name = "#index", .Kind = ValueKind::kNumber};
const SchemaField kUnknownField{};

bool inlineKind(ValueKind k) {
  switch (k) {
    case ValueKind::kImage:
    case ValueKind::kRecord:
    case ValueKind::kList:
    case ValueKind::kTable:
    case ValueKind::kContent: return false;
    // A kind that is not listed above counts as inline, so a new block-like kind must be added to
    // the cases.
    default: return true;
  }
}

class validator {
 public:
  validator(const Theme& theme, const std::vector<SchemaField>& fields) : theme_(theme), fields_(fields) {}

  std::vector<Problem> take() { return std::move(problems_); }
  void add(const vctx& c, std::string msg) { problems_.push_back(Problem{.Node = c.place, .Msg = std::move(msg)}); }
  void addAt(std::string place, std::string msg) {
    problems_.push_back(Problem{.Node = std::move(place), .Msg = std::move(msg)});
  }

  void meta(const vctx& c, const Seq<TSpan>& list) {
    for (const TSpan& s : list) {
      if (s.Is<PageNo>() || s.Is<PageCount>()) add(c, "page numbers are not allowed in meta");
    }
    spans(c, list);
  }

  void nodes(const vctx& c, const Seq<TNode>& list) {
    for (const TNode& n : list) node(c, n);
  }

 private:
  // --- Paths ---

  Result<resolved> resolve(const vctx& c, std::string_view path) const {
    DAZE_ASSIGN_OR_RETURN(std::vector<std::string_view> segs, splitPath(path));
    const vvar* var = nullptr;
    // Innermost variable first: a loop that reuses an outer name hides it, and a variable hides a
    // schema field of the same name.
    for (auto it = c.vars.rbegin(); it != c.vars.rend(); ++it) {
      if (!it->name.empty() && it->name == segs[0]) {
        var = &*it;
        break;
      }
    }
    resolved r;
    size_t next = 0;
    if (var) {
      // Comes before the dynamic and record lookups, which would take "#index" for a field of the
      // item. It works for items of any kind, scalars included.
      if (segs.size() == 2 && segs[1] == "#index")
        return resolved{.field = &kIndexField, .canon = var->canon + ".#index"};
      // The columns are not known, so one segment below the item is accepted as an unknown cell
      // and nothing deeper can be checked.
      if (var->dynamic) {
        if (segs.size() == 1) return resolved{.field = var->field.get(), .canon = var->canon};
        if (segs.size() == 2) {
          return resolved{.field = &kUnknownField, .known = false, .canon = var->canon + "." + std::string(segs[1])};
        }
        return Errorf("path {} goes below a table cell", Quote(path));
      }
      r.field = var->field.get();
      r.canon = var->canon;
      // The first segment was the variable itself; the search goes on with the second inside the
      // item's field.
      next = 1;
    }
    for (size_t i = next; i < segs.size(); ++i) {
      const std::vector<SchemaField>* within = &fields_;  // the root counts as a record
      // Null only on the first step of a path that starts at the root. Afterwards the field
      // reached so far must be a record to be entered, so a list's fields are reached through a
      // loop variable and not through the list's own path.
      if (r.field) {
        if (r.field->Kind != ValueKind::kRecord) return Errorf("path {}: {} is not a record", Quote(path), r.canon);
        within = &r.field->Fields;
      }
      const SchemaField* f = nullptr;
      for (const SchemaField& candidate : *within) {
        if (candidate.Name == segs[i]) {
          f = &candidate;
          break;
        }
      }
      if (!f) return Errorf("path {}: unknown field {}", Quote(path), Quote(segs[i]));
      if (!r.canon.empty()) r.canon += '.';
      r.canon += segs[i];
      // Recorded after the segment is appended, so the entry names the optional field itself. For
      // "buyer.address.city" with buyer and address optional the list is "buyer", "buyer.address".
      if (f->Optional) r.optionals.push_back(r.canon);
      r.field = f;
    }
    return r;
  }

  // A guard covers an optional field when it names that field or something below it, since a
  // deeper value can be present only if its parents are. A guard on "buyer.address" covers
  // "buyer", but one on "buyer" does not cover "buyer.address".
  static bool covered(const vctx& c, const std::string& optional) {
    for (const std::string& g : c.guards) {
      if (g == optional) return true;
      if (g.size() > optional.size() && g.starts_with(optional)) {
        std::string_view rest = std::string_view(g).substr(optional.size());
        // The rest must begin at a path boundary: without this test a guard on "notes" would cover
        // the optional field "note".
        if (rest.starts_with(".") || rest.starts_with("[]")) return true;
      }
    }
    return false;
  }

  // A path that is printed, shown or looped over: its failure and every
  // optional field it passes without a guard are problems. Empty when the
  // path does not resolve.
  std::optional<resolved> use(const vctx& c, const std::string& path) {
    Result<resolved> r = resolve(c, path);
    if (!r.ok()) {
      add(c, r.error().message());
      return std::nullopt;
    }
    // An unguarded field is reported but the path is still returned, so the caller goes on to
    // check its kind and format. One path can give several problems, one for each uncovered field.
    for (const std::string& o : r->optionals) {
      if (!covered(c, o)) {
        add(c, fmt::format("path {} uses optional field {} without a present condition", Quote(path), Quote(o)));
      }
    }
    return std::move(*r);
  }

  // --- Guards ---

  // The guards of every element, one list after the other.
  template <class List, class Fn>
  static std::vector<std::string> joined(const List& list, Fn guards) {
    std::vector<std::string> out;
    for (const auto& item : list) {
      std::vector<std::string> g = guards(item);
      out.insert(out.end(), g.begin(), g.end());
    }
    return out;
  }

  // Paths certain to be present when the condition holds. Present gives its own path, And the
  // guards of all its parts, Not the false guards of its inner condition. Or gives none, because
  // it does not tell which part held. A path that fails to resolve is skipped without a word; cond
  // reports it.
  std::vector<std::string> trueGuards(const vctx& c, const Cond& cond) const {
    std::vector<std::string> out;
    if (const Present* p = cond.As<Present>()) {
      Result<resolved> r = resolve(c, p->Path);
      if (r.ok()) out.push_back(r->canon);
    } else if (const Not* n = cond.As<Not>()) {
      out = falseGuards(c, n->Cond);
    } else if (const And* a = cond.As<And>()) {
      out = joined(a->Conds, [&](const Cond& inner) { return trueGuards(c, inner); });
    }
    return out;
  }

  // The mirror of trueGuards: paths certain to be present when the condition fails. A failed Or
  // means every part failed, so their guards add up; a failed And does not tell which part did and
  // gives none. Example: the else branch of or(not(present a), not(present b)) gets both "a" and
  // "b".
  std::vector<std::string> falseGuards(const vctx& c, const Cond& cond) const {
    std::vector<std::string> out;
    if (const Not* n = cond.As<Not>()) {
      out = trueGuards(c, n->Cond);
    } else if (const Or* o = cond.As<Or>()) {
      out = joined(o->Conds, [&](const Cond& inner) { return falseGuards(c, inner); });
    }
    return out;
  }

  // --- Loops ---

  vvar loopVar(const vctx& c, const std::string& as, const std::string& over, const resolved& r) {
    // The loop is still entered, so the rest of its body is checked; resolve and cond both refuse
    // the empty name.
    if (as.empty()) add(c, fmt::format("loop over {} has no name", Quote(over)));
    vvar v{.name = as, .canon = r.canon + "[]"};
    if (!r.known) {
      v.field = std::make_shared<const SchemaField>();
      v.dynamic = true;
    } else if (r.field->Kind == ValueKind::kTable) {
      // A table row is treated as a record whose fields are the columns, so "row.price" resolves
      // like any record field. A table that declares no columns makes the item dynamic.
      v.field = std::make_shared<const SchemaField>(
          SchemaField{.Name = as, .Kind = ValueKind::kRecord, .Fields = r.field->Columns});
      v.dynamic = r.field->Columns.empty();
    } else {
      // A list item takes the element kind and the list's fields. If the element kind is not a
      // record, the variable can be used alone, but a path below it fails in resolve.
      v.field = std::make_shared<const SchemaField>(
          SchemaField{.Name = as, .Kind = r.field->Elem, .Fields = r.field->Fields});
    }
    return v;
  }

  // The context of a loop's body, or nothing when the body is not to be
  // checked (the path fails, or leads to something that is not a list).
  std::optional<vctx> loop(const vctx& c, const std::string& over, const std::string& as) {
    std::optional<resolved> r = use(c, over);
    if (!r) return std::nullopt;
    const ValueKind k = r->field->Kind;
    // A field of a dynamic item is let through, as its kind cannot be judged; loopVar then makes
    // the inner item dynamic as well.
    if (r->known && k != ValueKind::kList && k != ValueKind::kTable) {
      add(c, fmt::format("each over {}: {} is not a list", Quote(over), k));
      return std::nullopt;
    }
    return c.with(loopVar(c, as, over, *r));
  }

  // --- Conditions ---

  void cond(const vctx& c, const Cond& cnd) {
    if (!cnd) {
      add(c, "missing condition");
    } else if (const And* a = cnd.As<And>()) {
      for (const Cond& inner : a->Conds) cond(c, inner);
    } else if (const Or* o = cnd.As<Or>()) {
      for (const Cond& inner : o->Conds) cond(c, inner);
    } else if (const Not* n = cnd.As<Not>()) {
      cond(c, n->Cond);
    } else if (const First* f = cnd.As<First>()) {
      if (f->As.empty() || !c.hasVar(f->As)) add(c, fmt::format("first: {} is not a loop variable", Quote(f->As)));
    } else if (const Last* l = cnd.As<Last>()) {
      if (l->As.empty() || !c.hasVar(l->As)) add(c, fmt::format("last: {} is not a loop variable", Quote(l->As)));
    } else if (const Present* p = cnd.As<Present>()) {
      // Uses resolve and not use: testing an optional field for presence is how it gets guarded,
      // so it must not need a guard itself.
      Result<resolved> r = resolve(c, p->Path);
      if (!r.ok()) add(c, r.error().message());
    }
  }

  // Each case with its own true guards, then the default with the false
  // guards of every case; `body` checks one branch.
  template <class Cases, class Default, class Body>
  void cases(const vctx& c, const Cases& list, const Default& dflt, Body body) {
    for (const auto& k : list) {
      cond(c, k.Cond);
      // Node cases keep their content in Body, span cases in Spans; the choice is made at compile
      // time so that one walk serves both.
      if constexpr (requires { k.Body; }) {
        body(c.guard(trueGuards(c, k.Cond)), k.Body);
      } else {
        body(c.guard(trueGuards(c, k.Cond)), k.Spans);
      }
    }
    body(c.guard(joined(list, [&](const auto& k) { return falseGuards(c, k.Cond); })), dflt);
  }

  // Then-branch with the condition's true guards, else-branch with its false
  // guards.
  template <class Branch, class Body>
  void branches(const vctx& c, const Cond& cnd, const Branch& then, const Branch& otherwise, Body body) {
    // The condition is checked once, outside its own guards. Both branches are walked even when it
    // is missing or faulty, so their problems show up in the same run.
    cond(c, cnd);
    body(c.guard(trueGuards(c, cnd)), then);
    body(c.guard(falseGuards(c, cnd)), otherwise);
  }

  // --- Styles ---

  void textStyle(const vctx& c, const std::string& name) {
    if (!name.empty() && !theme_.Text.contains(name)) add(c, fmt::format("unknown text style {}", Quote(name)));
  }
  void rowStyle(const vctx& c, const std::string& name) {
    if (!name.empty() && !theme_.Row.contains(name)) add(c, fmt::format("unknown row style {}", Quote(name)));
  }
  void gridStyle(const vctx& c, const std::string& name) {
    if (!name.empty() && !theme_.Grid.contains(name)) add(c, fmt::format("unknown grid style {}", Quote(name)));
  }
  void styleRules(const vctx& c, const Seq<StyleRule>& rules) {
    for (const StyleRule& r : rules) {
      cond(c, r.If);
      rowStyle(c, r.Style);
    }
  }

  // --- Nodes ---

  void node(const vctx& outer, const TNode& n) {
    // Wraps the recursion as a callback for cases and branches, which do not know what kind of
    // list a branch holds.
    auto nodeList = [this](const vctx& c, const Seq<TNode>& list) { nodes(c, list); };
    if (!n) {
      add(outer, "missing node");
    } else if (const Each* e = n.As<Each>()) {
      vctx c = outer.at(e->Base.ID);
      if (std::optional<vctx> body = loop(c, e->Over, e->As)) {
        nodes(*body, e->Body);
        // The separator sees the loop variable just as the body does. Else is checked in the outer
        // context, since there is no item when it is used, and also when the loop's path failed.
        nodes(*body, e->Sep);
      }
      nodes(c, e->Else);
    } else if (const TBox* b = n.As<TBox>()) {
      nodes(outer.at(b->Base.ID), b->Children);
    } else if (const TPara* p = n.As<TPara>()) {
      vctx c = outer.at(p->Base.ID);
      textStyle(c, p->Style);
      spans(c, p->Spans);
    } else if (const Switch* s = n.As<Switch>()) {
      cases(outer.at(s->Base.ID), s->Cases, s->Default, nodeList);
    } else if (const If* i = n.As<If>()) {
      branches(outer.at(i->Base.ID), i->Cond, i->Then, i->Else, nodeList);
    } else if (const TPicture* pic = n.As<TPicture>()) {
      picture(outer.at(pic->Base.ID), *pic);
    } else if (const TGrid* g = n.As<TGrid>()) {
      vctx c = outer.at(g->Base.ID);
      gridStyle(c, g->Style);
      for (const TColumn& col : g->Columns) textStyle(c, col.Style);
      const size_t ncols = g->Columns.size();
      // The head is held to the same column count as the body rows.
      if (g->Head) row(c, *g->Head, ncols);
      rows(c, g->Rows, ncols);
    } else if (const Slot* s = n.As<Slot>()) {
      vctx c = outer.at(s->Base.ID);
      std::optional<resolved> r = use(c, s->Path);
      if (r && r->known && r->field->Kind != ValueKind::kContent && r->field->Kind != ValueKind::kTable) {
        // A table is accepted beside content, which is why the slot's style is looked up among the
        // grid styles.
        add(c, fmt::format("slot {}: {} is not content or table", Quote(s->Path), r->field->Kind));
      }
      gridStyle(c, s->Style);
    }
    // A divider has nothing to check.
  }

  void picture(const vctx& c, const TPicture& p) {
    // Exactly one source must be set. Only a path can be checked against the schema; a stored
    // image's SHA is taken as given.
    const bool sha = !p.Src.SHA.empty(), path = !p.Src.Path.empty();
    if (sha && path) {
      add(c, "picture has both an image and a path");
    } else if (!sha && !path) {
      add(c, "picture has no source");
    } else if (path) {
      std::optional<resolved> r = use(c, p.Src.Path);
      if (r && r->known && r->field->Kind != ValueKind::kImage) {
        add(c, fmt::format("picture path {}: {} is not an image", Quote(p.Src.Path), r->field->Kind));
      }
    }
  }

  // --- Rows ---

  void rows(const vctx& c, const Seq<TRow>& list, size_t ncols) {
    // Carries ncols through branches, whose callback takes only a context and a list. Rows inside
    // loops and conditions are thus held to the column count of the grid around them.
    auto rowList = [this, ncols](const vctx& inner, const Seq<TRow>& l) { rows(inner, l, ncols); };
    for (const TRow& r : list) {
      if (!r) {
        add(c, "missing row");
      } else if (const Row* plain = r.As<Row>()) {
        row(c, *plain, ncols);
      } else if (const EachRow* e = r.As<EachRow>()) {
        vctx inner = c.at(e->ID);
        if (std::optional<vctx> body = loop(inner, e->Over, e->As)) rows(*body, e->Rows, ncols);
        rows(inner, e->Else, ncols);
      } else if (const IfRow* i = r.As<IfRow>()) {
        branches(c.at(i->ID), i->Cond, i->Then, i->Else, rowList);
      } else if (const TableRows* t = r.As<TableRows>()) {
        tableRows(c.at(t->ID), *t, ncols);
      }
    }
  }

  void row(const vctx& outer, const Row& r, size_t ncols) {
    vctx c = outer.at(r.ID);
    if (r.Cells.size() != ncols) add(c, fmt::format("row has {} cells, grid has {} columns", r.Cells.size(), ncols));
    rowStyle(c, r.Style);
    styleRules(c, r.StyleIf);
    // Cells hold full nodes, so a grid may sit inside a cell; it brings its own column count.
    for (const TCell& cell : r.Cells) nodes(c, cell);
  }

  void tableRows(const vctx& c, const TableRows& t, size_t ncols) {
    rowStyle(c, t.Style);
    std::optional<resolved> r = use(c, t.Path);
    if (!r) return;
    if (r->known) {
      const SchemaField& f = *r->field;
      if (f.Kind != ValueKind::kTable) {
        add(c, fmt::format("table rows over {}: {} is not a table", Quote(t.Path), f.Kind));
        return;
      }
      // A table without declared columns cannot be compared with the grid here. One that declares
      // three columns in a grid of two is reported.
      if (!f.Columns.empty() && f.Columns.size() != ncols) {
        add(c, fmt::format("table {} has {} columns, grid has {}", Quote(t.Path), f.Columns.size(), ncols));
      }
    }
    // The variable is visible to the style rules alone, so they can test first, last or a field of
    // the row. Building it also reports a missing name.
    styleRules(c.with(loopVar(c, t.As, t.Path, *r)), t.StyleIf);
  }

  // --- Spans ---

  void spans(const vctx& c, const Seq<TSpan>& list) {
    auto spanList = [this](const vctx& inner, const Seq<TSpan>& l) { spans(inner, l); };
    for (const TSpan& s : list) {
      if (!s) {
        add(c, "missing span");
      } else if (const Lit* l = s.As<Lit>()) {
        textStyle(c, l->Style);
      } else if (const Bind* b = s.As<Bind>()) {
        textStyle(c, b->Style);
        bind(c, b->Path, b->Format);
      } else if (const IfSpan* i = s.As<IfSpan>()) {
        branches(c, i->Cond, i->Then, i->Else, spanList);
      } else if (const SwitchSpan* sw = s.As<SwitchSpan>()) {
        cases(c, sw->Cases, sw->Default, spanList);
      } else if (const EachSpan* e = s.As<EachSpan>()) {
        if (std::optional<vctx> body = loop(c, e->Over, e->As)) {
          spans(*body, e->Spans);
          spans(*body, e->Sep);
        }
      } else if (const PageNo* pn = s.As<PageNo>()) {
        textStyle(c, pn->Style);
      } else if (const PageCount* pc = s.As<PageCount>()) {
        textStyle(c, pc->Style);
      }
      // A line break has nothing to check.
    }
  }

  void bind(const vctx& c, const std::string& path, const std::string& format) {
    std::optional<resolved> r = use(c, path);
    // Without a known kind neither the inline test nor the format can be judged.
    if (!r || !r->known) return;
    const ValueKind k = r->field->Kind;
    if (!inlineKind(k)) {
      add(c, fmt::format("bind {}: {} is not inline", Quote(path), k));
    } else if (k == ValueKind::kPhrase) {
      if (!format.empty()) add(c, fmt::format("format {} is not valid for phrase", Quote(format)));
    } else if (Result<ParsedFormat> f = parseFormat(k, format); !f.ok()) {
      add(c, fmt::format("bind {}: {}", Quote(path), f.error().message()));
    }
  }

  // References to the caller's objects. Resolved paths point straight into fields_, so the schema
  // must stay unchanged during the walk.
  const Theme& theme_;
  const std::vector<SchemaField>& fields_;
  std::vector<Problem> problems_;
};

}  // namespace

std::vector<Problem> Validate(const std::vector<SchemaField>& fields, const Template& tpl, const Theme& theme) {
  validator v(theme, fields);
  for (std::string& msg : checkTheme(theme)) v.addAt("theme", std::move(msg));
  // Metadata is checked with no loop variables or guards, so its paths start at the record's root.
  const vctx meta{.place = "meta"};
  v.meta(meta, tpl.Meta.Title);
  v.meta(meta, tpl.Meta.Author);
  // An empty place, so a problem outside any element with an id has an empty Node.
  const vctx top;
  // Pointers, because a braced list of the regions themselves would copy each node list.
  for (const Seq<TNode>* region : {&tpl.FirstHeader, &tpl.FirstFooter, &tpl.Header, &tpl.Footer, &tpl.Body}) {
    v.nodes(top, *region);
  }
  // Moves the list out and leaves the validator spent; each call to Validate builds a new one.
  return v.take();
}

}  // namespace daze::render
