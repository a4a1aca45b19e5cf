// The day-kind table and the questions asked of it.
#include <gtest/gtest.h>

#include "domains/recording/daykind/daykind.h"

namespace daze::daykind {
namespace {

using Ids = std::vector<std::string>;

// Both listings are compared as ordered vectors, so the order of the kinds counts as well as their
// presence: reordering the table breaks this test.
TEST(DayKind, TableAndListings) {
  EXPECT_EQ(IDs(), (Ids{"arbeitszeit", "urlaub", "zeitausgleich", "krank", "pflege", "sonderurlaub", "unbezahlt",
                        "karenz"}));
  EXPECT_EQ(IDsWithTreatment("paid"), (Ids{"krank", "pflege", "sonderurlaub"}));
  EXPECT_EQ(IDsWithTreatment("quota"), (Ids{"urlaub"}));
  EXPECT_EQ(IDsWithTreatment("unpaid"), (Ids{"unbezahlt", "karenz"}));
  // Treatments match by exact case, and an unknown one gives an empty list.
  EXPECT_EQ(IDsWithTreatment("Paid"), Ids{});
  // Kinds hands out a copy: changing it leaves the table alone.
  std::vector<Kind> kinds = Kinds();
  // Stops the test here on a wrong size, before the indexing below could run past the end.
  ASSERT_EQ(kinds.size(), 8u);
  EXPECT_EQ(kinds[2].ID, "zeitausgleich");
  EXPECT_EQ(kinds[2].Treatment, "lieu");
  kinds[1].Treatment = "paid";
  EXPECT_EQ(TreatmentOf("urlaub"), "quota");
}

TEST(DayKind, Questions) {
  // Validity and absence are separate answers. "party" and "Urlaub" are not valid, yet both count
  // as absences, while the empty id is neither.
  struct Case {
    const char* id;
    const char* treatment;
    bool valid, absence, lieu;
    // Of these rows, just "urlaub" waits for approval. An unknown kind is approved at once, so a
    // caller has to check Valid itself.
    const char* approval;  // saved by a caller who may not approve
  } cases[] = {
      {"arbeitszeit", "work", true, false, false, "approved"},
      {"", "", false, false, false, "approved"},
      {"urlaub", "quota", true, true, false, "requested"},
      {"Urlaub", "", false, true, false, "approved"},
      {"zeitausgleich", "lieu", true, true, true, "approved"},
      {"krank", "paid", true, true, false, "approved"},
      {"karenz", "unpaid", true, true, false, "approved"},
      {"party", "", false, true, false, "approved"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    EXPECT_EQ(TreatmentOf(c.id), c.treatment);
    EXPECT_EQ(Valid(c.id), c.valid);
    EXPECT_EQ(IsAbsence(c.id), c.absence);
    EXPECT_EQ(IsLieu(c.id), c.lieu);
    EXPECT_EQ(ApprovalFor(c.id, false), c.approval);
    EXPECT_EQ(ApprovalFor(c.id, true), "approved");
  }
}

}  // namespace
}  // namespace daze::daykind
