// Tests of the built-in themes against reviewed goldens: read back unchanged, style
// counts and the values that differ, table rows for an inset, fresh maps per call.
#include <gtest/gtest.h>

#include <string>

#include "print/builtins/themes.h"
#include "print/render/codec.h"
#include "testlib/golden.h"
#include "testlib/testpaths.h"

namespace daze::builtins {
namespace {

using render::Theme;

// A failed write is recorded as a non-fatal failure and yields an empty text, so the calling test
// goes on to its own comparisons.
std::string Json(const Theme& t) {
  Result<std::string> out = render::Marshal(t);
  EXPECT_TRUE(out.ok()) << out.error().message();
  return out.ok() ? *out : "";
}

TEST(BuiltinThemes, MatchTheReviewedGoldens) {
  struct Case {
    const char* name;
    Theme theme;
  } cases[] = {{"default", DefaultTheme()}, {"worktime", WorktimeTheme()}, {"card", CardTheme()}};
  for (const auto& c : cases) {
    std::string got = Json(c.theme);
    golden::ExpectJSON(testpaths::Source("tests/print/builtins/testdata"), "theme_" + std::string(c.name), got);
    // The codec reads each back unchanged.
    Theme back;
    // An Error tests true when it holds a failure, so ASSERT_FALSE demands success; a failure here
    // ends the test before the later themes are checked.
    ASSERT_FALSE(render::Unmarshal(got, &back)) << c.name;
    // Comparing the written texts covers what the codec writes without needing an equality
    // operator on Theme.
    EXPECT_EQ(Json(back), got) << c.name;
  }
}

TEST(BuiltinThemes, StyleCountsAndTheValuesThatDiffer) {
  struct Counts {
    const char* name;
    Theme theme;
    // The ten worktime rows are the nine of TableRows plus "muted", as the rows test below spells
    // out; the card has neither row nor grid styles.
    size_t text, row, grid;
  } counts[] = {
      {"default", DefaultTheme(), 16, 9, 3}, {"worktime", WorktimeTheme(), 11, 10, 3}, {"card", CardTheme(), 10, 0, 0}};
  for (const auto& c : counts) {
    EXPECT_EQ(c.theme.Text.size(), c.text) << c.name;
    EXPECT_EQ(c.theme.Row.size(), c.row) << c.name;
    EXPECT_EQ(c.theme.Grid.size(), c.grid) << c.name;
  }

  const Theme d = DefaultTheme(), w = WorktimeTheme(), card = CardTheme();
  EXPECT_EQ(d.Row.Find("subtotal")->Inset.Top, 2);
  EXPECT_EQ(d.Row.Find("sum")->Inset.Top, 2);
  // EXPECT_EQ compares doubles exactly, so the theme must hold the very value the literal 1.6
  // gives, not one computed nearby.
  EXPECT_EQ(w.Row.Find("subtotal")->Inset.Top, 1.6);
  EXPECT_EQ(w.Row.Find("sum")->Inset.Top, 1.6);
  EXPECT_EQ(d.Row.Find("head")->Inset.Bottom, 1.8);
  EXPECT_EQ(w.Row.Find("head")->Inset.Bottom, 1.4);
  EXPECT_EQ(w.Row.Find("muted")->Text, "muted");
  EXPECT_EQ(d.Row.Find("muted"), nullptr);

  EXPECT_EQ(card.Divider.Width, 8);
  EXPECT_EQ(card.Divider.Color, "#3c69a0");
  EXPECT_EQ(card.Footer, "");
  // The card names no footer style and is left out here; for the other two the name must also be a
  // key of Text.
  for (const Theme* t : {&d, &w}) {
    EXPECT_EQ(t->Footer, "footer");
    EXPECT_TRUE(t->Text.contains("footer"));
  }
  for (const Theme* t : {&d, &w, &card}) {
    for (const char* s : {"title", "subject", "muted"}) EXPECT_TRUE(t->Text.contains(s)) << s;
  }

  // "default" and "worktime" share one palette.
  EXPECT_EQ(render::Marshal(d.Palette).value(), render::Marshal(w.Palette).value());
  EXPECT_EQ(d.Palette.Ink, "#111827");
}

TEST(BuiltinThemes, TableRowsForAGivenSubtotalInset) {
  render::Map<render::RowStyleDef> rows = TableRows(2.5);
  EXPECT_EQ(rows.size(), 9u);
  EXPECT_EQ(rows.Find("subtotal")->Inset.Top, 2.5);
  EXPECT_EQ(rows.Find("sum")->Inset.Top, 2.5);
  EXPECT_EQ(rows.Find("head")->Inset.Bottom, 1.8);
  for (const auto& [name, style] : rows) EXPECT_FALSE(style.RuleBelow) << name;

  // The worktime rows are the table rows at 1.6 with another head and "muted".
  render::Map<render::RowStyleDef> want = TableRows(1.6);
  // The head's bottom inset goes from 1.8 to 1.4; the new "muted" key then makes 9 + 1 = 10 rows,
  // the count expected above.
  want["head"].Inset.Bottom = 1.4;
  want["muted"] = {.Text = "muted"};
  EXPECT_EQ(render::Marshal(WorktimeRows()).value(), render::Marshal(want).value());
}

TEST(BuiltinThemes, EveryCallBuildsNewMaps) {
  const std::string before = Json(DefaultTheme());
  // The edits reach map entries, an erased key and optional members inside entries, so a part
  // shared between calls, such as the rule behind RuleAbove, would show in the next
  // DefaultTheme().
  Theme changed = DefaultTheme();
  changed.Text["title"].Size = 99;
  changed.Text.erase("muted");
  changed.Row["sum"].RuleAbove->Width = 9;
  changed.Grid["boxed"].Frame.reset();
  changed.Palette.Ink = "#000";
  EXPECT_EQ(Json(DefaultTheme()), before);

  Theme w = WorktimeTheme();
  // Both themes have equal palettes, so this edit would surface in the default theme if the two
  // shared storage.
  w.Palette.Rule = "#fff";
  w.Row["head"].Inset.Bottom = 7;
  EXPECT_EQ(DefaultTheme().Palette.Rule, "#9ca3af");
  EXPECT_EQ(WorktimeTheme().Row.Find("head")->Inset.Bottom, 1.4);

  render::Map<render::RowStyleDef> rows = TableRows(2);
  rows["subtotal"].Inset.Top = 5;
  EXPECT_EQ(TableRows(2).Find("subtotal")->Inset.Top, 2);
}

}  // namespace
}  // namespace daze::builtins
