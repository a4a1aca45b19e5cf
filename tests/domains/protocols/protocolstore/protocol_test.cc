// Tests of the protocol and series statements on a real database: which protocols are
// edited and issued, the next sequence number, series reads, lists and item counts.
#include "domains/protocols/protocolstore/fixture.h"

namespace daze::protocoltest {
namespace {

// Runs the store's statements against the database of the ProtocolsTest fixture and judges them by
// affected rows, returned rows or SQLSTATE. An edit, issue or reopening that the protocol's state
// rules out is no error but a count of 0, so these calls are compared with 0 or 1. The fixture's
// helpers make new projects, series and protocols for each test, and Exec sets states directly
// where a test needs one at once.
class ProtocolQueriesTest : public ProtocolsTest {};

TEST_F(ProtocolQueriesTest, OnlyOpenProtocolsAreEditedAndIssued) {
  std::string series = NewSeries(NewProject());
  std::string p = NewProtocol(series, 1);
  // The same parameters are sent again after the issue, so the drop from 1 row to 0 can only come
  // from the protocol's state.
  protocolstore::sql::UpdateProtocolParams upd{.ID = p, .SeriesID = series, .SequenceNo = 1, .Location = "Site",
                               .StartTime = "09:30:00", .UpdatedAt = At(5)};
  ASSERT_EQ(*protocolsQ().UpdateProtocol(ctx_, upd), 1);
  auto view = docQ().GetProtocol(ctx_, p);
  ASSERT_TRUE(view.ok()) << view.error().message();
  EXPECT_EQ(view->Location, "Site");
  EXPECT_EQ(view->StartTime, "09:30:00");

  ASSERT_EQ(*protocolsQ().IssueProtocol(ctx_, {.ID = p, .IssueDate = Day(2026, 3, 1), .UpdatedAt = At(6)}), 1);
  // The revision is on the document row, not on the protocol. Set to 1, it makes the reopened
  // protocol below one under correction instead of a new draft.
  Exec("UPDATE document SET revision = 1 WHERE id = '" + DocumentOf(p) + "'");
  // Issued: neither edited nor issued again.
  EXPECT_EQ(*protocolsQ().UpdateProtocol(ctx_, upd), 0);
  EXPECT_EQ(*protocolsQ().IssueProtocol(ctx_, {.ID = p, .UpdatedAt = At(7)}), 0);

  // Opened for correction (status open, revision 1): issued again.
  ASSERT_EQ(*protocolsQ().ReopenProtocol(ctx_, {.ID = p, .UpdatedAt = At(8)}), 1);
  EXPECT_EQ(*protocolsQ().IssueProtocol(ctx_, {.ID = p, .IssueDate = Day(2026, 3, 2), .UpdatedAt = At(9)}), 1);

  // Canceled and deleted protocols stay as they are.
  Exec("UPDATE protocol SET status = 'canceled' WHERE id = '" + p + "'");
  EXPECT_EQ(*protocolsQ().ReopenProtocol(ctx_, {.ID = p, .UpdatedAt = At(10)}), 0);
  std::string deleted = NewProtocol(series, 2);
  ASSERT_FALSE(protocolsQ().DeleteProtocol(ctx_, {.ID = deleted, .DeletedAt = At(11)}));
  EXPECT_EQ(*protocolsQ().IssueProtocol(ctx_, {.ID = deleted, .UpdatedAt = At(12)}), 0);
  // The document side hides the deleted protocol too: the read gives ErrNoRows, not a row marked
  // as deleted.
  EXPECT_TRUE(Is(docQ().GetProtocol(ctx_, deleted).error(), ErrNoRows));
}

TEST_F(ProtocolQueriesTest, NextSequenceNumberStaysAboveDeletedProtocols) {
  std::string series = NewSeries(NewProject());
  // An empty series gives 0 instead of no row, so the first proposal, max + 1, is 1.
  EXPECT_EQ(*protocolsQ().GetMaxProtocolSequenceForSeries(ctx_, series), 0);
  NewProtocol(series, 1);
  std::string second = NewProtocol(series, 2);
  // The highest number is the one deleted: a maximum over live protocols alone would be 1 and
  // propose 2, which is still taken.
  ASSERT_FALSE(protocolsQ().DeleteProtocol(ctx_, {.ID = second, .DeletedAt = At(3)}));

  auto max = protocolsQ().GetMaxProtocolSequenceForSeries(ctx_, series);
  ASSERT_TRUE(max.ok()) << max.error().message();
  EXPECT_EQ(*max, 2);
  // The proposal is admitted by the unique index; the deleted number is not.
  NewProtocol(series, *max + 1);
  Error taken = protocolsQ().InsertProtocol(ctx_, {.ID = ids::New(), .DocumentID = NewDocument(), .SeriesID = series,
                                          .SequenceNo = 2, .CreatedAt = At(0)});
  // PostgreSQL's code for a unique violation; the soft-deleted protocol keeps holding number 2 in
  // its series.
  EXPECT_EQ(SqlState(taken), "23505");
}

TEST_F(ProtocolQueriesTest, SeriesReadsForTheNextProtocol) {
  std::string series = NewSeries(NewProject());
  EXPECT_EQ(*protocolsQ().CountOpenProtocolsForSeries(ctx_, series), 0);
  // Without a match the count is a plain 0, while the single-row reads report ErrNoRows, which a
  // caller has to tell from a real failure.
  EXPECT_TRUE(Is(protocolsQ().GetOpenProtocolForSeries(ctx_, series).error(), ErrNoRows));
  EXPECT_TRUE(Is(protocolsQ().GetLatestIssuedProtocolForSeries(ctx_, series).error(), ErrNoRows));

  std::string issued = NewProtocol(series, 1, Day(2026, 1, 10), 1);
  Exec("UPDATE protocol SET status = 'issued' WHERE id = '" + issued + "'");
  // Open for correction: revision 1, status open; not the series' open protocol.
  std::string correcting = NewProtocol(series, 2, Day(2026, 1, 17), 1);
  EXPECT_EQ(*protocolsQ().CountOpenProtocolsForSeries(ctx_, series), 0);
  auto latest = protocolsQ().GetLatestIssuedProtocolForSeries(ctx_, series);
  ASSERT_TRUE(latest.ok()) << latest.error().message();
  // The protocol under correction counts as issued despite its open status, and it beats number 1
  // with the higher number and the later date.
  EXPECT_EQ(latest->ID, correcting);
  EXPECT_EQ(latest->Subject, "Subject");

  std::string open = NewProtocol(series, 3);
  // Only the new protocol is counted: the one under correction is still open in status but stays
  // out, so the count goes from 0 to 1.
  EXPECT_EQ(*protocolsQ().CountOpenProtocolsForSeries(ctx_, series), 1);
  auto o = protocolsQ().GetOpenProtocolForSeries(ctx_, series);
  ASSERT_TRUE(o.ok()) << o.error().message();
  EXPECT_EQ(o->ID, open);
  EXPECT_EQ(o->SequenceNo, 3);
}

TEST_F(ProtocolQueriesTest, SeriesListFiltersAndSoftDeletion) {
  std::string project = NewProject();
  std::string a = NewSeries(project, "Planung");
  std::string b = NewSeries(project, "Planung");
  std::string c = NewSeries(project, "Baustelle");
  auto del = protocolsQ().SoftDeleteProtocolSeries(ctx_, {.ID = c, .DeletedAt = At(5)});
  ASSERT_TRUE(del.ok()) << del.error().message();
  // Deleting again succeeds and moves the deletion time from At(5) to At(9); the first time is not
  // kept.
  del = protocolsQ().SoftDeleteProtocolSeries(ctx_, {.ID = c, .DeletedAt = At(9)});
  ASSERT_TRUE(del.ok());
  EXPECT_EQ(del->DeletedAt, At(9));

  auto live = protocolsQ().ListProtocolSeries(ctx_, {.Limit = 10, .ProjectID = project, .IncludeDeleted = "0"});
  ASSERT_TRUE(live.ok()) << live.error().message();
  ASSERT_EQ(live->size(), 2u);
  // Both live series have the same title, so the smaller id comes first.
  EXPECT_EQ((*live)[0].ID, std::min(a, b));
  EXPECT_EQ(*protocolsQ().CountProtocolSeries(ctx_, {.ProjectID = project, .IncludeDeleted = "1"}), 3);
  // The search ignores case: "%PLAN%" finds both series titled "Planung".
  EXPECT_EQ(*protocolsQ().CountProtocolSeries(ctx_, {.Q = "%PLAN%", .ProjectID = project}), 2);
}

TEST_F(ProtocolQueriesTest, ProtocolListAndItemCounts) {
  std::string project = NewProject();
  std::string series = NewSeries(project);
  std::string p1 = NewProtocol(series, 1, std::nullopt, 0, At(1));
  std::string p2 = NewProtocol(series, 2, std::nullopt, 0, At(2));
  std::string p3 = NewProtocol(series, 3, std::nullopt, 0, At(2));
  auto list = protocolsQ().ListProtocols(ctx_, {.Limit = 10, .ProjectID = project});
  ASSERT_TRUE(list.ok()) << list.error().message();
  ASSERT_EQ(list->size(), 3u);
  // Newest first; p2 and p3 share the instant At(2), so the smaller id decides between them and p1
  // from At(1) comes last.
  EXPECT_EQ((*list)[0].ID, std::min(p2, p3));
  EXPECT_EQ((*list)[2].ID, p1);
  EXPECT_EQ(*protocolsQ().CountProtocols(ctx_, {.ProjectID = project, .Q = "%subj%"}), 3);
  EXPECT_EQ(*protocolsQ().CountProtocols(ctx_, {.ProjectID = project, .Q = "%nothing%"}), 0);

  std::string item = NewItem(project);
  AddEntry(item, p1);
  AddEntry(NewItem(project), p1);
  // p2 has no entries and gets no row instead of a 0, so callers must read a missing id as zero.
  // The malformed id is passed over without failing the query.
  auto counts = protocolsQ().ListProtocolItemCounts(ctx_, {p1, p2, "not-a-uuid"});
  ASSERT_TRUE(counts.ok()) << counts.error().message();
  ASSERT_EQ(counts->size(), 1u);
  EXPECT_EQ((*counts)[0].ProtocolID, p1);
  EXPECT_EQ((*counts)[0].ItemCount, 2);
  EXPECT_TRUE(protocolsQ().ListProtocolItemCounts(ctx_, {})->empty());
}

}  // namespace
}  // namespace daze::protocoltest
