// The check of rich-text content: which template nodes, rows and spans it may
// hold, and refusals that carry the ids of the nodes around the offending one.
#include "print/render/template.h"

namespace daze::render {
namespace {

Error Refuse(const AnyRecord& r) { return Errorf("content must not contain {}", TypeName(r)); }

// A failure inside an admitted node, prefixed with its id when it has one.
Error Within(const Error& err, const std::string& id) { return id.empty() ? err : Wrap(err, id); }

Error CheckPlainRow(const Row& row) {
  if (!row.StyleIf.empty()) return Error::New("content row must not have conditional styles");
  for (const TCell& cell : row.Cells) {
    for (const TNode& n : cell) DAZE_RETURN_IF_ERROR(CheckContentNode(n));
  }
  return {};
}

}  // namespace

Error CheckContentSpans(const Seq<TSpan>& spans) {
  for (const TSpan& s : spans) {
    if (!s.Is<Lit>() && !s.Is<PageNo>() && !s.Is<Break>() && !s.Is<PageCount>()) return Refuse(s);
  }
  return {};
}

Error CheckContentRow(const TRow& r) {
  const Row* row = r.As<Row>();
  if (!row) return Errorf("content grid allows plain rows only, got {}", TypeName(r));
  return CheckPlainRow(*row);
}

Error CheckContentNode(const TNode& n) {
  if (n.Is<TDivider>()) return {};
  if (const TBox* box = n.As<TBox>()) {
    for (const TNode& c : box->Children) {
      if (Error err = CheckContentNode(c)) return Within(err, box->Base.ID);
    }
    return {};
  }
  if (const TPicture* pic = n.As<TPicture>()) {
    if (!pic->Src.Path.empty()) return Within(Error::New("content picture must not bind a path"), pic->Base.ID);
    return {};
  }
  if (const TPara* para = n.As<TPara>()) return Within(CheckContentSpans(para->Spans), para->Base.ID);
  if (const TGrid* grid = n.As<TGrid>()) {
    if (grid->Head) {
      if (Error err = CheckPlainRow(*grid->Head)) return Within(err, grid->Base.ID);
    }
    for (const TRow& r : grid->Rows) {
      if (Error err = CheckContentRow(r)) return Within(err, grid->Base.ID);
    }
    return {};
  }
  return Refuse(n);
}

}  // namespace daze::render
