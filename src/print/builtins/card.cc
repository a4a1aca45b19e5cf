// The built-in share card: a 1200 × 630 pt sheet with the product lock-up and,
// for a firm's own name, an accent bar, the name in one of four sizes and the
// tagline. Lengths are designed in points and converted to millimetres here.
#include "print/builtins/builtin.h"
#include "print/builtins/nodes.h"
#include "print/builtins/templates.h"

namespace daze::builtins {

using namespace nodes;  // NOLINT: the builders read as node lists

TNode lockup(const std::string& id, const std::string& style, double mark_pt, double gap_pt) {
  return render::TBox{
      .Base = Id(id),
      .Dir = "row",
      .Gap = Pt(gap_pt),
      .Children = {render::TPicture{.Base = Id(id + "Mark", {.Align = "middle"}),
                                    .Src = {.SHA = MarkSHA()},
                                    .Width = Pt(mark_pt)},
                   Para(Id(id + "Word", {.Align = "middle"}), style, {Lit("nuv")})},
  };
}

TNode cardTitle() {
  auto title = [](const std::string& style) {
    return Seq<TNode>{Para(Id("title", {.SpaceBefore = Pt(54)}), style, {Bind("name")})};
  };
  return render::Switch{
      .Base = Id("titleSwitch"),
      .Cases = {{.Cond = Present("shortName"), .Body = title("titleXL")},
                {.Cond = Present("mediumName"), .Body = title("titleL")},
                {.Cond = Present("longName"), .Body = title("titleM")}},
      .Default = title("titleS"),
  };
}

namespace {

TNode tagline(double space_pt) {
  return If("taglineIf", Present("tagline"),
            {Para(Id("tagline", {.SpaceBefore = Pt(space_pt)}), "tagline", {Bind("tagline")})});
}

}  // namespace

render::Template cardTemplate() {
  render::Template t;
  t.Theme = "card";
  t.Meta.Title = {Bind("name")};
  t.Page = {.MarginTop = Pt(86),
            .MarginBottom = Pt(86),
            .MarginLeft = Pt(100),
            .MarginRight = Pt(100),
            .Width = Pt(1200),
            .Height = Pt(630),
            .Fill = "#f6f3ec",
            .BodyAlign = "middle"};
  t.Body = {render::If{
      .Base = Id("brandIf"),
      .Cond = Present("branded"),
      .Then = {lockup("lockup", "wordmark", 64, 18),
               render::TDivider{.Base = Id("accent", {.SpaceBefore = Pt(36), .Width = Mm(Pt(104))})}, cardTitle(),
               tagline(44)},
      .Else = {lockup("lockup", "wordmarkHero", 176, 40), tagline(48)},
  }};
  return t;
}

}  // namespace daze::builtins
