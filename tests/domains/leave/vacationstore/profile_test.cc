// Leave profiles in the store: a replacement writes the records under new ids
// and their positions whatever the caller put there, a failing record leaves
// the stored profile, the evidence lookup finds the first record pointing at
// a file; and a stored statement is read back with all its records.
#include <gtest/gtest.h>

#include "data/dbx/tx.h"
#include "store_fixture.h"

namespace daze::vacationstore {
namespace {

class ProfileStore : public StoreTest {
 protected:
  Date D(std::string_view day) { return *dateValue(day); }

  // Replaces emp_'s profile in a transaction of its own.
  Error Replace(const LeaveProfileWrite& w) {
    return dbx::InTx(ctx_, *pool_, {.name = "test"},
                     [&](dbx::Tx& tx) { return ReplaceLeaveProfile(ctx_, tx, emp_, w); });
  }

  LeaveProfileWrite Bare(std::string country = "at") {
    return {.Profile = {.Country = std::move(country),
                        .AgreementRounding = "not-applicable",
                        .CreatedAt = now_,
                        .UpdatedAt = now_}};
  }

  // An absence the caller gives a foreign id and an invalid position.
  static sql::InsertLeaveAbsenceParams Absence(std::string reason, std::optional<std::string> sha = std::nullopt,
                                               std::optional<std::string> file = std::nullopt) {
    return {.ID = "not-an-id", .LeaveProfileID = "not-an-id", .SortOrder = -5,
            .StartsOn = *dateValue("2025-02-01"), .Reason = std::move(reason), .EvidenceSha256 = std::move(sha),
            .EvidenceFilename = std::move(file)};
  }

  static sql::InsertLeaveNoticeParams Notice(std::string sha, std::string file) {
    return {.SortOrder = -1, .LeaveYearStartsOn = *dateValue("2025-01-01"), .NotifiedOn = *dateValue("2025-01-15"),
            .DeliveryEvidenceSha256 = std::move(sha), .DeliveryEvidenceFilename = std::move(file)};
  }

  std::optional<LeaveProfileRows> Load(const std::string& employee) {
    auto rows = LoadLeaveProfile(ctx_, *pool_, employee);
    EXPECT_TRUE(rows.ok()) << rows.error().message();
    return rows.ok() ? std::move(*rows) : std::nullopt;
  }
};

TEST_F(ProfileStore, ReplacementWritesNewIdsAndPositions) {
  EXPECT_FALSE(Load(emp_)) << "no profile yet";

  LeaveProfileWrite w = Bare();
  w.Absences = {Absence("illness"), Absence("accident")};
  w.Hausgemeinschaft = {{.SortOrder = -3, .StartsOn = D("2020-01-01")}};
  ASSERT_FALSE(Replace(w));
  auto first = Load(emp_);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->Profile.EmployeeID, emp_);
  EXPECT_EQ(first->Profile.Country, "at");
  ASSERT_EQ(first->Absences.size(), 2u);
  for (size_t i = 0; i < first->Absences.size(); ++i) {
    const sql::LeaveAbsence& a = first->Absences[i];
    EXPECT_EQ(a.SortOrder, static_cast<int64_t>(i));
    EXPECT_EQ(a.LeaveProfileID, first->Profile.ID);
    EXPECT_NE(a.ID, "not-an-id");
  }
  EXPECT_EQ(first->Absences[0].Reason, "illness");
  EXPECT_EQ(first->Absences[1].Reason, "accident");
  ASSERT_EQ(first->Hausgemeinschaft.size(), 1u);
  EXPECT_EQ(first->Hausgemeinschaft[0].SortOrder, 0);
  EXPECT_TRUE(first->Payouts.empty() && first->Notices.empty() && first->NightHeavyWork.empty());

  // A failing record takes the whole replacement back.
  LeaveProfileWrite bad = Bare("de");
  bad.Absences = {Absence("illness"), Absence("illness", std::nullopt, "a.pdf")};
  EXPECT_TRUE(Replace(bad));
  auto kept = Load(emp_);
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->Profile.ID, first->Profile.ID);
  EXPECT_EQ(kept->Absences, first->Absences);

  // Saved again: a new profile id, and the records of the old one are gone.
  ASSERT_FALSE(Replace(Bare("de")));
  auto second = Load(emp_);
  ASSERT_TRUE(second);
  EXPECT_NE(second->Profile.ID, first->Profile.ID);
  EXPECT_EQ(second->Profile.Country, "de");
  EXPECT_TRUE(second->Absences.empty() && second->Hausgemeinschaft.empty());
  EXPECT_EQ(Scalar("SELECT count(*) FROM leave_absence"), "0");
}

TEST_F(ProfileStore, EvidenceFileNameOfTheFirstRecordPointingAtIt) {
  LeaveProfileWrite w = Bare();
  w.Absences = {Absence("illness", "sha-a", "a.pdf"), Absence("illness"), Absence("accident", "sha-b", "b1.pdf")};
  w.Notices = {Notice("sha-b", "b2.pdf"), Notice("sha-c", "c.pdf"), Notice("sha-c", "c2.pdf")};
  ASSERT_FALSE(Replace(w));
  const std::string stranger = NewEmployee("Fremd");

  struct Case {
    std::string employee, sha;
    std::optional<std::string> want;
  } cases[] = {
      {emp_, "sha-a", "a.pdf"},
      {emp_, "sha-b", "b1.pdf"},  // absences before notices
      {emp_, "sha-c", "c.pdf"},   // the first notice
      {emp_, "sha-x", std::nullopt},
      {stranger, "sha-a", std::nullopt},  // no profile
  };
  for (const Case& c : cases) {
    auto name = LeaveEvidenceFileName(ctx_, *pool_, c.employee, c.sha);
    ASSERT_TRUE(name.ok()) << c.sha << ": " << name.error().message();
    EXPECT_EQ(*name, c.want) << c.sha;
  }
}

TEST_F(ProfileStore, StoredStatementReadWithItsRecords) {
  Austrian();
  ASSERT_FALSE(Recompute());
  auto row = StatementOf(ctx_, *pool_, emp_);
  ASSERT_TRUE(row.ok()) << row.error().message();
  auto rows = LoadStatementRows(ctx_, *pool_, row->ID);
  ASSERT_TRUE(rows.ok()) << rows.error().message();
  size_t segments = 0;
  for (const auto& y : rows->Years) {
    EXPECT_EQ(y.Row.VacationStatementID, row->ID);
    for (const auto& s : y.Segments) EXPECT_EQ(s.VacationStatementYearID, y.Row.ID);
    segments += y.Segments.size();
  }
  EXPECT_FALSE(rows->Years.empty());
  EXPECT_EQ(std::to_string(rows->Years.size()) + "/" + std::to_string(segments) + "/" +
                std::to_string(rows->Conversions.size()) + "/" + (rows->Settlement ? "1" : "0"),
            Children());

  EXPECT_EQ(StatementOf(ctx_, *pool_, NewEmployee("Ohne")).error(), ErrNoRows);
}

}  // namespace
}  // namespace daze::vacationstore
