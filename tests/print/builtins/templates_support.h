// The built-in templates laid out for the template tests: the laid-out nodes
// found by id, a paragraph's text and first style, the samples and changed
// records expanded with their templates and themes (internal to these tests).
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "print/builtins/builtin.h"
#include "print/builtins/templates.h"
#include "print/builtins/themes.h"
#include "print/render/expand.h"

namespace daze::builtins {
namespace {

using render::Layout;
using render::LNode;

// The laid-out nodes in document order (header and footer regions, body;
// inside boxes and grid cells).
inline void Walk(const render::Seq<LNode>& nodes, const std::function<void(const LNode&)>& f) {
  for (const LNode& n : nodes) {
    f(n);
    if (const auto* b = n.As<render::Box>()) Walk(b->Children, f);
    if (const auto* g = n.As<render::Grid>()) {
      if (g->Head) {
        for (const auto& c : g->Head->Cells) Walk(c, f);
      }
      for (const auto& r : g->Rows) {
        for (const auto& c : r.Cells) Walk(c, f);
      }
    }
  }
}

inline std::string IdOf(const LNode& n) {
  if (const auto* b = n.As<render::Box>()) return b->ID;
  if (const auto* p = n.As<render::Para>()) return p->ID;
  if (const auto* p = n.As<render::Picture>()) return p->ID;
  if (const auto* d = n.As<render::Divider>()) return d->ID;
  if (const auto* g = n.As<render::Grid>()) return g->ID;
  return "";
}

struct Laid {
  Layout l;
  void each(const std::function<void(const LNode&)>& f) const {
    for (const auto* r : {&l.FirstHeader, &l.Header, &l.Body, &l.FirstFooter, &l.Footer}) Walk(*r, f);
  }
  std::vector<std::string> ids() const {
    std::vector<std::string> out;
    each([&out](const LNode& n) { out.push_back(IdOf(n)); });
    return out;
  }
  const LNode* find(const std::string& id) const {
    const LNode* hit = nullptr;
    each([&](const LNode& n) {
      if (!hit && IdOf(n) == id) hit = &n;
    });
    return hit;
  }
  template <class T>
  const T* get(const std::string& id) const {
    const LNode* n = find(id);
    return n ? n->As<T>() : nullptr;
  }
  // A paragraph's text: runs as they are, "\n" for a break, "#" for the page
  // number and "##" for the page count.
  std::string text(const std::string& id) const {
    const auto* p = get<render::Para>(id);
    if (!p) return "<none>";
    std::string out;
    for (const auto& s : p->Spans) {
      if (const auto* r = s.As<render::Run>()) out += r->Text;
      if (s.Is<render::LBreak>()) out += "\n";
      if (s.Is<render::LPageNo>()) out += "#";
      if (s.Is<render::LPageCount>()) out += "##";
    }
    return out;
  }
};

inline Laid LayOut(const render::Template& t, const render::Theme& theme, const render::Record& r) {
  Result<Layout> l = render::Expand(t, theme, r);
  EXPECT_TRUE(l.ok()) << l.error().message();
  return Laid{l.ok() ? *l : Layout{}};
}

template <class R>
render::Record Rec(const R& v) {
  Result<render::Record> r = schema::ToRecord(v);
  EXPECT_TRUE(r.ok()) << r.error().message();
  return r.ok() ? *r : render::Record{};
}

inline Invoice SampleInvoice() { return std::get<Invoice>(*Sample("invoice")); }
inline Card SampleCard() { return std::get<Card>(*Sample("card")); }
inline Protocol SampleProtocol() { return std::get<Protocol>(*Sample("protocol")); }
inline Worktime SampleWorktime() { return std::get<Worktime>(*Sample("worktime")); }

inline Laid Invoiced(const Invoice& inv) { return LayOut(invoiceTemplate(), DefaultTheme(), Rec(inv)); }
inline Laid Carded(const Card& c) { return LayOut(cardTemplate(), CardTheme(), Rec(c)); }
inline Laid Minuted(const Protocol& p) { return LayOut(protocolTemplate(), DefaultTheme(), Rec(p)); }
inline Laid Stated(const Worktime& w) { return LayOut(worktimeTemplate(), WorktimeTheme(), Rec(w)); }

// The style of a paragraph's first run.
inline render::TextStyle FirstRunStyle(const Laid& l, const std::string& id) {
  const auto* p = l.get<render::Para>(id);
  if (!p) return {.Font = "<none>"};
  for (const auto& s : p->Spans) {
    if (const auto* r = s.As<render::Run>()) return r->Style;
  }
  return {.Font = "<no run>"};
}
}  // namespace
}  // namespace daze::builtins
