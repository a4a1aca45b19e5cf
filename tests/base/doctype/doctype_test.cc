// Tests of the document types' table: its two rows in order with their columns,
// and lookups that match a code exactly.
#include "base/doctype/doctype.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace daze::doctype {
namespace {

// Checks the document type table from two sides: the codes come back in a fixed order with the
// expected columns, and codes outside the table miss in For, Known and CategoryGroup alike. For
// returns a record together with a flag, so the flag is asserted before the record's columns are
// compared.
TEST(DocTypes, TwoRowsInOrderWithTheirColumns) {
  EXPECT_THAT(Codes(), ::testing::ElementsAre("invoice", "protocol"));

  auto [inv, inv_ok] = For("invoice");
  ASSERT_TRUE(inv_ok);
  EXPECT_EQ(inv.Title, "Honorarnote");
  EXPECT_EQ(inv.Name, "Invoice");
  EXPECT_EQ(inv.Label, "Rechnung");
  EXPECT_EQ(inv.LabelEnglish, "Invoice");
  EXPECT_EQ(inv.Article, "die");
  EXPECT_TRUE(inv.Numbered);
  EXPECT_FALSE(inv.RevisedInPlace);
  // An empty group is also what CategoryGroup gives for an unknown code, so it cannot tell the two
  // apart; Known can.
  EXPECT_EQ(inv.CategoryGroup, "");

  auto [prot, prot_ok] = For("protocol");
  ASSERT_TRUE(prot_ok);
  EXPECT_EQ(prot.Title, "Protokoll");
  EXPECT_EQ(prot.Name, "Protocol");
  EXPECT_EQ(prot.Label, "Protokoll");
  EXPECT_EQ(prot.LabelEnglish, "Minutes");
  EXPECT_EQ(prot.Article, "das");
  EXPECT_FALSE(prot.Numbered);
  EXPECT_TRUE(prot.RevisedInPlace);
  EXPECT_EQ(CategoryGroup("protocol"), "protocol_category");
}

TEST(DocTypes, LookupsAreExact) {
  for (const char* code : {"Invoice", "", "protocol ", "worktime", "card"}) {
    auto [info, ok] = For(code);
    EXPECT_FALSE(ok) << code;
    // A miss still hands back a record, with an empty Code.
    EXPECT_EQ(info.Code, "") << code;
    EXPECT_FALSE(Known(code)) << code;
    EXPECT_EQ(CategoryGroup(code), "") << code;
  }
  EXPECT_TRUE(Known("invoice"));
  EXPECT_TRUE(Known("protocol"));
}

}  // namespace
}  // namespace daze::doctype
