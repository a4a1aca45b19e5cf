// Short forms of template nodes, spans and conditions for the built-in
// templates (package-internal).
#pragma once

#include <string>
#include <utility>

#include "print/render/template.h"

namespace daze::builtins::nodes {

using render::Seq;
using render::TNode;
using render::TSpan;

// Style comes before format, so a format without a style still needs an empty second argument.
// Strings are taken by value and moved into the node.
inline TSpan Bind(std::string path, std::string style = {}, std::string format = {}) {
  return render::Bind{.Path = std::move(path), .Style = std::move(style), .Format = std::move(format)};
}
inline TSpan Lit(std::string text, std::string style = {}) {
  return render::Lit{.Text = std::move(text), .Style = std::move(style)};
}
inline TSpan Br() { return render::Break{}; }
inline render::Cond Present(std::string path) { return render::Present{.Path = std::move(path)}; }
// Works inside a paragraph; If() below does the same for whole nodes.
inline TSpan IfSpan(render::Cond c, Seq<TSpan> then) {
  return render::IfSpan{.Cond = std::move(c), .Then = std::move(then)};
}
// The place can be written inline, as in Id("subject", {.SpaceBefore = 4}).
inline render::Base Id(std::string id, render::Place place = {}) {
  return render::Base{.ID = std::move(id), .Place = std::move(place)};
}
// Fr and Mm differ only in the unit: Fr(1.05) is a share, Mm(85) a fixed length.
inline render::Width Fr(double v) { return {.Unit = "fr", .Value = v}; }
inline render::Width Mm(double v) { return {.Unit = "mm", .Value = v}; }
inline TNode Para(render::Base base, std::string style, Seq<TSpan> spans) {
  return render::TPara{.Base = std::move(base), .Style = std::move(style), .Spans = std::move(spans)};
}
// Direction and gap must be given here; to leave either at its default, build render::TBox
// directly.
inline TNode Box(render::Base base, std::string dir, double gap, Seq<TNode> children) {
  return render::TBox{.Base = std::move(base), .Dir = std::move(dir), .Gap = gap, .Children = std::move(children)};
}
// A grid cell of one unstyled paragraph.
inline render::TCell Cell(std::string id, Seq<TSpan> spans) { return {Para(Id(std::move(id)), "", std::move(spans))}; }
// The condition node needs an id of its own, apart from those of the nodes in then.
inline TNode If(std::string id, render::Cond c, Seq<TNode> then) {
  return render::If{.Base = Id(std::move(id)), .Cond = std::move(c), .Then = std::move(then)};
}
// A length in points as millimetres.
constexpr double Pt(double pt) { return pt * 25.4 / 72; }

}  // namespace daze::builtins::nodes
