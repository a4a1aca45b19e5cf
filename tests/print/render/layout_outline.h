// Helpers of the expansion tests: kinds expansion does not know, records
// and a compact outline of layout nodes.
#pragma once

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <utility>

#include "print/render/codec.h"
#include "print/render/describe.h"
#include "print/render/expand.h"
#include "print/render/layout.h"
#include "print/render/value.h"

namespace daze::render {

// Node, span, condition and row kinds that expansion does not know.
struct OddNode {
  static constexpr Family kFamily = Family::kNode;
};
struct OddSpan {
  static constexpr Family kFamily = Family::kSpan;
};
struct OddCond {
  static constexpr Family kFamily = Family::kCond;
};
struct OddRow {
  static constexpr Family kFamily = Family::kRow;
};
template <class T>
const Descriptor& OddDescriptor(std::string_view name) {
  static const Descriptor d = detail::MakeRecord<T>(name, {});
  return d;
}
inline const Descriptor& Describe(const OddNode*) { return OddDescriptor<OddNode>("render.OddNode"); }
inline const Descriptor& Describe(const OddSpan*) { return OddDescriptor<OddSpan>("render.OddSpan"); }
inline const Descriptor& Describe(const OddCond*) { return OddDescriptor<OddCond>("render.OddCond"); }
inline const Descriptor& Describe(const OddRow*) { return OddDescriptor<OddRow>("render.OddRow"); }

}  // namespace daze::render

namespace daze::render::layouttest {

inline Record Rec(std::initializer_list<std::pair<const std::string, Value>> fields) {
  Record r;
  r.Fields = fields;
  return r;
}

// "a b" from "a" and "b"; an empty part adds nothing.
inline std::string Join(const std::string& a, const std::string& b) { return a.empty() || b.empty() ? a + b : a + " " + b; }

// Spans as texts in quotes, "/" for a line break, "#" and "##" for the page
// number and count.
inline std::string OutlineSpans(const Seq<LSpan>& spans) {
  std::string out;
  for (const LSpan& s : spans) {
    if (!out.empty()) out += ' ';
    if (const Run* r = s.As<Run>()) {
      out += '"' + r->Text + '"';
    } else if (s.Is<LBreak>()) {
      out += '/';
    } else if (s.Is<LPageNo>()) {
      out += '#';
    } else if (s.Is<LPageCount>()) {
      out += "##";
    }
  }
  return out;
}

// Nodes as P(id spans), B(id children), I(id sha), D(id) and
// G(id head | row | ...) with cells in [ ].
inline std::string Outline(const Seq<LNode>& nodes) {
  std::string out;
  for (const LNode& n : nodes) {
    if (!out.empty()) out += ' ';
    if (const Para* p = n.As<Para>()) {
      out += "P(" + Join(p->ID, OutlineSpans(p->Spans)) + ")";
    } else if (const Box* b = n.As<Box>()) {
      out += "B(" + Join(b->ID, Outline(b->Children)) + ")";
    } else if (const Picture* i = n.As<Picture>()) {
      out += "I(" + Join(i->ID, i->SHA) + ")";
    } else if (const Divider* d = n.As<Divider>()) {
      out += "D(" + d->ID + ")";
    } else if (const Grid* g = n.As<Grid>()) {
      std::string rows;
      auto row = [&](const GridRow& r) {
        std::string cells;
        for (const LCell& c : r.Cells) cells += "[" + Outline(c) + "]";
        return cells;
      };
      if (g->Head) rows += "head " + row(*g->Head);
      for (const GridRow& r : g->Rows) rows += (rows.empty() ? "" : " | ") + row(r);
      out += "G(" + Join(g->ID, rows) + ")";
    }
  }
  return out;
}

// The body's outline, or "error: " and the message.
inline std::string Body(const Result<Layout>& l) {
  return l.ok() ? Outline(l->Body) : "error: " + l.error().message();
}

template <class T>
std::string Json(const T& v) {
  Result<std::string> out = Marshal(v);
  return out.ok() ? *out : "error: " + out.error().message();
}

}  // namespace daze::render::layouttest
