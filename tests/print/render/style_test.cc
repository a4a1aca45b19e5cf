// Tests of theme styles: colours from hex and the palette, stacked text styles, strokes
// and their defaults, row and grid styles, and the theme check's reports.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "print/builtins/themes.h"
#include "print/render/codec.h"
#include "print/render/style.h"

namespace daze::render {
namespace {

// Strings such as resolved colours come back as they are, since Marshal would put quotes around
// them. Other types are shown as compact JSON, where the expected texts leave out unset members.
template <class T>
std::string Show(const Result<T>& r) {
  if (!r.ok()) return "error: " + r.error().message();
  if constexpr (std::is_same_v<T, std::string>) {
    return *r;
  } else {
    return Marshal(*r).value();
  }
}

// Two entries can't be resolved: "badColor" names "Ink", but palette names are lower case, and
// "badRule" uses faint, which this palette leaves empty. Building the theme reports nothing; the
// error appears when such a style is resolved.
Theme Sample() {
  Theme t{.Font = "Sans", .Size = 10, .Leading = 0.5, .Palette = {.Ink = "#111", .Muted = "#666666", .Rule = "#999"},
          .Divider = {.Width = 0.4, .Color = "muted"}};
  t.Text = {
      {"big", {.Size = 14, .Leading = 0.7, .Color = "muted"}},
      {"em", {.Weight = "bold", .Italic = true}},
      {"line", {.Underline = true}},
      {"plain", {.Weight = "light"}},
      {"badColor", {.Color = "Ink"}},
  };
  t.Row = {
      {"head", {.Text = "em", .RuleBelow = StrokeDef{.Width = 1}, .Inset = {.Top = 1, .Bottom = 2, .X = 3}}},
      {"sum", {.RuleAbove = StrokeDef{.Color = "#f00"}, .Inset = {.Bottom = 5}}},
      {"quiet", {}},
      {"big", {.Text = "big"}},
      {"badRule", {.RuleAbove = StrokeDef{.Color = "faint"}}},
  };
  t.Grid = {{"table", {.Head = "head", .ColumnGap = 2}}};
  return t;
}

// A hex colour is "#" and three or six hex digits in either case. "abcdef0" has the length of the
// long form but no "#", and the accented letter after "#ab" is no hex digit.
TEST(Colors, HexAndPaletteReferences) {
  struct Case {
    const char* s;
    bool want;
  } hex[] = {{"#abc", true},   {"#AbC123", true}, {"#000000", true}, {"#abcd", false}, {"#abcde", false},
             {"abc", false},   {"abcdef0", false}, {"#abg", false}, {"", false},       {"#", false},
             {"#ab\xc3\xa9", false}, {"#1234567", false}};
  for (const auto& c : hex) EXPECT_EQ(validHex(c.s), c.want) << c.s;

  // Muted is empty and faint is a word, so a reference to a known name can still fail, with
  // another message than an unknown name gets. Valid colours come back as written: "#AbCdEf" keeps
  // its case and "#111" isn't widened to six digits.
  const Palette p{.Ink = "#111", .Muted = "", .Faint = "grey", .Rule = "#AbCdEf"};
  struct Ref {
    const char* ref;
    const char* want;
  } refs[] = {
      {"ink", "#111"},
      {"rule", "#AbCdEf"},
      {"#F0f", "#F0f"},
      {"Ink", "error: unknown color \"Ink\""},
      {"", "error: unknown color \"\""},
      {"red", "error: unknown color \"red\""},
      {"muted", "error: palette color muted is \"\", not a hex color"},
      {"faint", "error: palette color faint is \"grey\", not a hex color"},
  };
  for (const auto& r : refs) EXPECT_EQ(Show(resolveColor(p, r.ref)), r.want) << r.ref;
}

TEST(TextStyles, StackOnTheBaseAndKeepTheFont) {
  const Theme t = Sample();
  Result<TextStyle> base = baseText(t);
  ASSERT_TRUE(base.ok());
  EXPECT_EQ(Show(base), R"({"font":"Sans","size":10,"leading":0.5,"weight":"regular","color":"#111"})");

  // Each later name overrides what it sets; italic and underline stay on.
  struct Step {
    const char* name;
    const char* want;
  } steps[] = {
      {"", R"({"font":"Sans","size":10,"leading":0.5,"weight":"regular","color":"#111"})"},
      {"big", R"({"font":"Sans","size":14,"leading":0.7,"weight":"regular","color":"#666666"})"},
      {"em", R"({"font":"Sans","size":14,"leading":0.7,"weight":"bold","color":"#666666","italic":true})"},
      {"line",
       R"({"font":"Sans","size":14,"leading":0.7,"weight":"bold","color":"#666666","italic":true,"underline":true})"},
      {"plain",
       R"({"font":"Sans","size":14,"leading":0.7,"weight":"light","color":"#666666","italic":true,"underline":true})"},
  };
  TextStyle cur = *base;
  for (const auto& s : steps) {
    Result<TextStyle> next = applyText(cur, t, s.name);
    ASSERT_TRUE(next.ok()) << s.name;
    EXPECT_EQ(Show(next), s.want) << s.name;
    // Each step builds on the last result, so the order of the table matters: "plain" sets a
    // weight alone, and still shows size 14 from "big" and italic from "em".
    cur = *next;
  }

  EXPECT_EQ(Show(applyText(*base, t, "Big")), "error: unknown text style \"Big\"");
  // applyText puts the style's name before the colour's own message, so a broken colour can be
  // traced to the style that uses it.
  Result<TextStyle> bad = applyText(*base, t, "badColor");
  EXPECT_EQ(Show(bad), "error: text style \"badColor\": unknown color \"Ink\"");

  Theme no_ink = t;
  no_ink.Palette.Ink = "";
  EXPECT_EQ(Show(baseText(no_ink)), "error: palette color ink is \"\", not a hex color");
}

// Width and colour fall back separately. With a divider of width 0.4 and no colour, a rule of
// width 1 keeps its 1 and takes "#999" from the palette's rule. The divider's colour goes through
// the palette too, so a broken one fails a stroke that falls back on it.
TEST(Strokes, DefaultToTheDividerThenToRule) {
  struct Case {
    const char* name;
    StrokeDef divider;
    StrokeDef def;
    const char* want;
  } cases[] = {
      {"both given", {.Width = 0.4, .Color = "muted"}, {.Width = 2, .Color = "#123"}, R"({"width":2,"color":"#123"})"},
      {"divider's width and colour", {.Width = 0.4, .Color = "muted"}, {}, R"({"width":0.4,"color":"#666666"})"},
      {"rule when the divider names none", {.Width = 0.4}, {.Width = 1}, R"({"width":1,"color":"#999"})"},
      {"palette name", {.Width = 0.4}, {.Color = "ink"}, R"({"width":0.4,"color":"#111"})"},
      {"broken reference", {.Width = 0.4}, {.Color = "Rule"}, "error: unknown color \"Rule\""},
      {"broken divider colour", {.Color = "faint"}, {}, "error: palette color faint is \"\", not a hex color"},
  };
  for (const auto& c : cases) {
    Theme t = Sample();
    t.Divider = c.divider;
    EXPECT_EQ(Show(stroke(c.def.Color, c.def.Width, t)), c.want) << c.name;
    Result<std::optional<Stroke>> opt = resolveStroke(c.def, t);
    EXPECT_EQ(opt.ok() ? Marshal(**opt).value() : "error: " + opt.error().message(), c.want) << c.name;
  }
  // No definition means no stroke and no error, unlike an empty StrokeDef, which becomes the
  // divider's stroke.
  Result<std::optional<Stroke>> none = resolveStroke(std::nullopt, Sample());
  ASSERT_TRUE(none.ok());
  EXPECT_FALSE(*none);
}

// An unset member of the later style leaves the earlier value: "head" and then "sum" changes the
// bottom inset from 2 to 5 and keeps top 1 and x 3. Merging leaves strokes unresolved, so
// "ruleBelow" still has a width and no colour.
TEST(RowStyles, MergeNeverClears) {
  const Theme t = Sample();
  struct Case {
    const char* name;
    std::vector<const char*> names;
    const char* want;
  } cases[] = {
      {"nothing", {}, "{}"},
      {"empty name", {""}, "{}"},
      {"one", {"head"}, R"({"text":"em","ruleBelow":{"width":1},"inset":{"top":1,"bottom":2,"x":3}})"},
      {"later wins where it says something", {"head", "sum"},
       R"({"text":"em","ruleAbove":{"color":"#f00"},"ruleBelow":{"width":1},"inset":{"top":1,"bottom":5,"x":3}})"},
      {"an empty style keeps everything", {"head", "quiet"},
       R"({"text":"em","ruleBelow":{"width":1},"inset":{"top":1,"bottom":2,"x":3}})"},
      {"text replaced", {"head", "big"}, R"({"text":"big","ruleBelow":{"width":1},"inset":{"top":1,"bottom":2,"x":3}})"},
      {"unknown", {"head", "Sum"}, "error: unknown row style \"Sum\""},
  };
  for (const auto& c : cases) {
    Result<RowStyleDef> def = RowStyleDef{};
    for (const char* n : c.names) {
      // Once a name fails, the rest are skipped, so the first error survives and a failed result
      // isn't dereferenced.
      if (def.ok()) def = mergeRow(*def, t, n);
    }
    EXPECT_EQ(Show(def), c.want) << c.name;
  }

  Result<RowStyleDef> merged = mergeRow(RowStyleDef{}, t, "head");
  ASSERT_TRUE(merged.ok());
  merged = mergeRow(*merged, t, "sum");
  ASSERT_TRUE(merged.ok());
  // rowStyle fills in what merging left open: the upper rule gets the divider's width 0.4, the
  // lower one its colour, muted, as "#666666". The text style's name isn't part of the result.
  EXPECT_EQ(Show(rowStyle(*merged, t)),
            R"({"ruleAbove":{"width":0.4,"color":"#f00"},"ruleBelow":{"width":1,"color":"#666666"},)"
            R"("inset":{"top":1,"bottom":5,"x":3}})");
  EXPECT_EQ(Show(rowStyle(*t.Row.Find("badRule"), t)), "error: palette color faint is \"\", not a hex color");
}

TEST(GridStyles, EmptyNameIsNoError) {
  const Theme t = Sample();
  EXPECT_EQ(Show(gridStyle(t, "")), "{}");
  EXPECT_EQ(Show(gridStyle(t, "table")), R"({"head":"head","columnGap":2})");
  EXPECT_EQ(Show(gridStyle(t, "tables")), "error: unknown grid style \"tables\"");
}

// The palette's entries come first, then an empty ink, the header, footer and divider, and after
// them text, row and grid styles. Styles are reported by name and not as written here: "a" before
// "b", "r1" before "r2". Within a row or grid, unknown style names come before broken strokes.
TEST(ThemeCheck, ReportsEveryBrokenReferenceInAFixedOrder) {
  Theme t{.Palette = {.Ink = "", .Muted = "grey", .Faint = "#fff", .Rule = "#12"},
          .Header = "head", .Footer = "foot", .Divider = {.Color = "Rule"}};
  t.Text = {{"b", {.Color = "rule"}}, {"a", {.Color = "#xyz"}}, {"ok", {.Color = "faint"}}};
  // The RuleAbove of r1 names no colour and adds no report, although the divider colour it would
  // fall back on is broken; that fault is listed once, for the divider.
  t.Row = {
      {"r2", {.Text = "ok", .RuleAbove = StrokeDef{.Color = "red"}}},
      {"r1", {.Text = "missing", .RuleAbove = StrokeDef{}, .RuleBelow = StrokeDef{.Color = "muted"}}},
  };
  t.Grid = {{"g", {.Head = "h", .Body = "r1", .First = "f", .Last = "l", .Frame = StrokeDef{.Color = "x"},
                   .BodyRule = StrokeDef{.Color = "ink"}}}};
  const std::vector<std::string> want = {
      "palette color muted is \"grey\", not a hex color",
      "palette color rule is \"#12\", not a hex color",
      "palette color ink is empty",
      "theme header: unknown text style \"head\"",
      "theme footer: unknown text style \"foot\"",
      "theme divider: unknown color \"Rule\"",
      "text style a: unknown color \"#xyz\"",
      "text style b: palette color rule is \"#12\", not a hex color",
      "row style r1: unknown text style \"missing\"",
      "row style r1: palette color muted is \"grey\", not a hex color",
      "row style r2: unknown color \"red\"",
      "grid style g: unknown row style \"h\"",
      "grid style g: unknown row style \"f\"",
      "grid style g: unknown row style \"l\"",
      "grid style g: unknown color \"x\"",
      "grid style g: palette color ink is \"\", not a hex color",
  };
  EXPECT_EQ(checkTheme(t), want);
  EXPECT_EQ(ValidateTheme(t), want);
}

// Ink must be set, while another palette entry may stay empty until something refers to it. An ink
// that is a word gets the "not a hex color" message alone, not the one for an empty ink as well.
TEST(ThemeCheck, PaletteCases) {
  struct Case {
    const char* name;
    Palette palette;
    Map<TextStyleDef> text;
    std::vector<std::string> want;
  } cases[] = {
      {"sound", {.Ink = "#000"}, {}, {}},
      {"empty ink", {}, {}, {"palette color ink is empty"}},
      {"ink as a word", {.Ink = "black"}, {}, {"palette color ink is \"black\", not a hex color"}},
      {"empty muted passes until a text style uses it", {.Ink = "#000", .Muted = ""}, {{"x", {.Color = "muted"}}},
       {"text style x: palette color muted is \"\", not a hex color"}},
  };
  for (const auto& c : cases) EXPECT_EQ(checkTheme(Theme{.Palette = c.palette, .Text = c.text}), c.want) << c.name;
}

TEST(ThemeCheck, BuiltInThemesAreSound) {
  for (const Theme& t : {builtins::DefaultTheme(), builtins::WorktimeTheme(), builtins::CardTheme()}) {
    EXPECT_EQ(ValidateTheme(t), std::vector<std::string>{}) << t.Font << " " << t.Size;
  }
}

}  // namespace
}  // namespace daze::render
