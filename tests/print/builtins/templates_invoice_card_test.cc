// The built-in invoice and card templates checked on the layouts of changed
// records: the item table, the totals ladder, the card's title, branding and
// tagline.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "templates_support.h"

namespace daze::builtins {
namespace {

using ::testing::ElementsAre;

TEST(Invoice, ItemTable) {
  Invoice inv = SampleInvoice();
  // Taking one amount away leaves the row in place, so the table still has four rows below; the
  // head is held separately and not counted.
  inv.Items[1].Amount.reset();
  Laid l = Invoiced(inv);
  const auto* grid = l.get<render::Grid>("items");
  ASSERT_NE(grid, nullptr);
  ASSERT_TRUE(grid->Head.has_value());
  ASSERT_EQ(grid->Rows.size(), 4u);
  // The ids count items from 1 while Rows counts from 0, so "itemAmount#1" belongs to Rows[0].
  EXPECT_EQ(l.text("itemAmount#1"), "12.400,00 €");
  EXPECT_EQ(l.text("itemAmount#2"), "");  // no amount: an empty cell
  EXPECT_EQ(l.text("itemBody#2"), "Statische Berechnung und Bewehrungspläne");
  // The subtotal row has the "sum" style: a rule above and the inset.
  EXPECT_FALSE(grid->Rows[2].Style.RuleAbove.has_value());
  ASSERT_TRUE(grid->Rows[3].Style.RuleAbove.has_value());
  EXPECT_EQ(grid->Rows[3].Style.RuleAbove->Width, 0.45);
  EXPECT_EQ(grid->Rows[3].Style.Inset.Top, 2);

  inv.Items.clear();
  inv.Doc.Number = {};
  Laid none = Invoiced(inv);
  // Without items the whole grid goes, including its head, so no lone column titles are printed.
  EXPECT_EQ(none.find("items"), nullptr);
  EXPECT_EQ(none.find("itemsHeadBody"), nullptr);
  EXPECT_EQ(none.text("title"), "Honorarnote ");  // without number the title ends in the blank
  EXPECT_EQ(none.find("number"), nullptr);
  EXPECT_NE(none.find("termsLine2"), nullptr);  // the payment terms always print
}

TEST(Invoice, TotalsLadderCascade) {
  // Builds a step with one line and, if asked, a sum of the same amount. Each step thus adds one
  // or two rows to the grid.
  auto step = [](int64_t cents, bool sum) {
    TotalStep s{.Lines = {{.Label = {.Parts = {render::Text{"Zeile"}}}, .Amount = {cents}}}};
    if (sum) s.Sum = TotalLine{.Label = {.Parts = {render::Text{"Summe"}}}, .Amount = {cents}};
    return s;
  };
  for (bool cascade : {false, true}) {
    Invoice inv;
    inv.Totals = {.Steps = {step(100, true), step(200, false), step(300, true), step(400, true)},
                  .Cascade = {cascade}};
    Laid l = Invoiced(inv);
    const auto* grid = l.get<render::Grid>("totals");
    ASSERT_NE(grid, nullptr);
    // Lines and sums in order: a step without sum prints its lines alone.
    std::vector<bool> ruled;
    for (const render::GridRow& r : grid->Rows) ruled.push_back(r.Style.RuleAbove.has_value());
    std::vector<double> inset;
    for (const render::GridRow& r : grid->Rows) inset.push_back(r.Style.Inset.Top);
    // The top inset of 2 marks the sums. The four steps give line and sum, line, line and sum,
    // line and sum: seven rows with sums at 1, 4 and 6.
    EXPECT_THAT(inset, ElementsAre(0, 2, 0, 0, 2, 0, 2)) << cascade;
    if (cascade) {
      // In a cascade each sum after the first gets a rule above it. The first sum, at row 1, stays
      // without one, and without cascade no row is ruled.
      EXPECT_THAT(ruled, ElementsAre(false, false, false, false, true, false, true));
    } else {
      EXPECT_THAT(ruled, ElementsAre(false, false, false, false, false, false, false));
    }
  }
  Invoice none;
  Laid l = Invoiced(none);
  // Without steps the ladder is left out entirely, while the payment terms still print.
  EXPECT_EQ(l.find("totals"), nullptr);
  EXPECT_EQ(l.find("vatNotes"), nullptr);
  EXPECT_NE(l.find("terms"), nullptr);
}

TEST(Card, TitleSizesBrandingAndTagline) {
  struct Case {
    size_t chars;
    const char* style;
    double size;
  } cases[] = {{10, "titleXL", 104}, {20, "titleL", 84}, {30, "titleM", 64}, {40, "titleS", 50}};
  // The four lengths fall one into each band of the name length, so each title size is seen once;
  // the longer the name, the smaller the type. The style name serves only the failure message.
  for (const Case& c : cases) {
    Laid l = Carded(CardFor(std::string(c.chars, 'B'), "x"));
    const auto* title = l.get<render::Para>("title");
    ASSERT_NE(title, nullptr) << c.chars;
    EXPECT_EQ(title->Spans[0].As<render::Run>()->Style.Size, c.size) << c.style;
    EXPECT_THAT(l.ids(), ElementsAre("lockup", "lockupMark", "lockupWord", "accent", "title", "tagline"));
  }

  Card plain = CardFor("nuv", "Büro in der Tasche");
  Laid hero = Carded(plain);
  // The unbranded card has neither accent nor title, and its lockup is set large instead.
  EXPECT_THAT(hero.ids(), ElementsAre("lockup", "lockupMark", "lockupWord", "tagline"));
  const auto* mark = hero.get<render::Picture>("lockupMark");
  ASSERT_NE(mark, nullptr);
  EXPECT_EQ(mark->SHA, MarkSHA());
  // Widths are in millimetres while type sizes are in points, hence the factor 25.4 / 72: 176 pt
  // is about 62.09 mm. The mark is thus as wide as the word beside it is large.
  EXPECT_NEAR(mark->Width, 176 * 25.4 / 72, 1e-9);
  EXPECT_EQ(hero.get<render::Para>("lockupWord")->Spans[0].As<render::Run>()->Style.Size, 176);
  EXPECT_NEAR(hero.get<render::Para>("tagline")->Place.SpaceBefore, 48 * 25.4 / 72, 1e-9);

  plain.Tagline = {};
  // An empty tagline drops its paragraph, so no gap is left behind, on plain and branded cards
  // alike.
  EXPECT_THAT(Carded(plain).ids(), ElementsAre("lockup", "lockupMark", "lockupWord"));
  Card branded = SampleCard();
  branded.Tagline = {};
  EXPECT_THAT(Carded(branded).ids(), ElementsAre("lockup", "lockupMark", "lockupWord", "accent", "title"));
}

}  // namespace
}  // namespace daze::builtins
