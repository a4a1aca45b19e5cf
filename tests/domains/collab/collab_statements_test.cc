// Tests of the collaboration statements on a real database: block and document
// logs and their folds, room state, block, document and guest sessions, writes.
#include <algorithm>

#include "../mailing/mailstore/fixture.h"
#include "domains/documents/doccore/sql/queries.h"

namespace daze::commtest {
namespace {

using CollabTest = CommTest;

// Appending takes no number from the caller: each block counts from 1, and once its log is emptied
// the count begins again.
TEST_F(CollabTest, BlockLogNumbersFromOneAndRestartsAfterAFold) {
  std::string block = NewItemBlock(NewItem("open"));
  // The length is given because the bytes hold a NUL; built from the bare literal, the string
  // would end after its first byte.
  const std::string binary("\x01\x00\xff", 3);  // updates are opaque bytes, NUL included
  // The times run backwards (10, 9, 8) while the numbers rise, so a log sorted by time would read
  // c, b, a and fail below. The statements return an error that is false on success, hence
  // ASSERT_FALSE.
  for (int i = 0; i < 3; i++)
    ASSERT_FALSE(rooms().AppendDocumentBlockUpdate(ctx_, {.BlockID = block, .UpdateData = binary + char('a' + i),
                                                          .CreatedAt = At(10 - i)}));
  EXPECT_EQ(Scalar("SELECT string_agg(sequence_no::text, ',' ORDER BY sequence_no) FROM document_block_update"),
            "1,2,3");
  auto n = rooms().CountDocumentBlockUpdates(ctx_, block);
  ASSERT_TRUE(n.ok()) << n.error().message();
  EXPECT_EQ(*n, 3);
  auto log = rooms().ListDocumentBlockUpdates(ctx_, block);
  ASSERT_TRUE(log.ok()) << log.error().message();
  EXPECT_EQ(*log, (std::vector<std::string>{binary + 'a', binary + 'b', binary + 'c'}));

  // The fold: state and log change in one transaction, as the server does it.
  {
    // Both query sets are bound to this one transaction. Were the log deleted without the merged
    // state being stored, the updates would be lost.
    auto tx = pool_->Begin(ctx_);
    ASSERT_TRUE(tx.ok());
    collabdoc::sql::Queries qtx = rooms().WithTx(**tx);
    const doccore::sql::Queries blocks(**tx);  // the block's state is the documents' column
    ASSERT_FALSE(blocks.SetDocumentBlockYjsState(ctx_, {.ID = block, .YjsState = "merged", .UpdatedAt = At(20)}));
    ASSERT_FALSE(qtx.DeleteDocumentBlockUpdates(ctx_, block));
    ASSERT_FALSE((*tx)->Commit(ctx_));
  }
  EXPECT_EQ(*rooms().CountDocumentBlockUpdates(ctx_, block), 0);
  EXPECT_TRUE(rooms().ListDocumentBlockUpdates(ctx_, block)->empty());
  ASSERT_FALSE(rooms().AppendDocumentBlockUpdate(ctx_, {.BlockID = block, .UpdateData = "x", .CreatedAt = At(21)}));
  // The next number follows from the rows still there, not from a counter that outlives them.
  EXPECT_EQ(Scalar("SELECT max(sequence_no) FROM document_block_update"), "1");

  auto state = rooms().GetDocumentBlockYjs(ctx_, block);
  ASSERT_TRUE(state.ok()) << state.error().message();
  EXPECT_EQ(state->YjsState, "merged");
  // The fold replaces only the Yjs state; the block's JSON is still what the fixture stored.
  EXPECT_EQ(state->Block, R"({"type": "doc"})");
  EXPECT_EQ(*rooms().GetDocumentBlockYjsState(ctx_, block), "merged");

  // Another block's log is its own; an unknown block is refused.
  std::string other = NewItemBlock(NewItem("open"));
  ASSERT_FALSE(rooms().AppendDocumentBlockUpdate(ctx_, {.BlockID = other, .UpdateData = "y", .CreatedAt = At(22)}));
  // The first block already holds a number 1, so numbers are unique only within a block.
  EXPECT_EQ(Scalar("SELECT sequence_no FROM document_block_update WHERE block_id = '" + other + "'"), "1");
  // 23503 is PostgreSQL's foreign key violation: the append does not check the block itself, the
  // constraint does.
  EXPECT_EQ(SqlState(rooms().AppendDocumentBlockUpdate(ctx_, {.BlockID = ids::New(), .UpdateData = "z",
                                                              .CreatedAt = At(22)})),
            "23503");
  EXPECT_EQ(rooms().GetDocumentBlockYjs(ctx_, ids::New()).error(), ErrNoRows);
}

// A block that exists but was never folded reads successfully with an empty state, unlike an
// unknown block, which gives ErrNoRows.
TEST_F(CollabTest, UnmergedBlockReadsAsEmptyState) {
  std::string block = NewItemBlock(NewItem("open"));
  auto state = rooms().GetDocumentBlockYjs(ctx_, block);
  ASSERT_TRUE(state.ok()) << state.error().message();
  EXPECT_EQ(state->YjsState, "");
}

TEST_F(CollabTest, DocumentRoomStateAndLog) {
  Doc doc = NewProtocol();
  // A document's state has a row of its own in document_yjs, so before the first store there is no
  // row to read, even though the document exists.
  EXPECT_EQ(rooms().GetDocumentYjsState(ctx_, doc.document_id).error(), ErrNoRows);

  // Stored out of time order: the log reads back by number.
  for (int i = 0; i < 3; i++)
    ASSERT_FALSE(rooms().AppendDocumentYjsUpdate(ctx_, {.DocumentID = doc.document_id,
                                                        .UpdateData = std::string(1, char('a' + i)),
                                                        .CreatedAt = At(100 - i)}));
  EXPECT_EQ(*rooms().ListDocumentYjsUpdates(ctx_, doc.document_id), (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(*rooms().CountDocumentYjsUpdates(ctx_, doc.document_id), 3);

  // The first call inserts the row and the second overwrites it, so one statement serves both
  // cases.
  ASSERT_FALSE(rooms().SetDocumentYjsState(ctx_, {.DocumentID = doc.document_id, .YjsState = "s1", .UpdatedAt = At(1)}));
  ASSERT_FALSE(rooms().SetDocumentYjsState(ctx_, {.DocumentID = doc.document_id, .YjsState = "s2", .UpdatedAt = At(2)}));
  EXPECT_EQ(Scalar("SELECT count(*) FROM document_yjs"), "1");
  EXPECT_EQ(*rooms().GetDocumentYjsState(ctx_, doc.document_id), "s2");

  ASSERT_FALSE(rooms().DeleteDocumentYjsUpdates(ctx_, doc.document_id));
  ASSERT_FALSE(rooms().AppendDocumentYjsUpdate(ctx_, {.DocumentID = doc.document_id, .UpdateData = "d",
                                                      .CreatedAt = At(200)}));
  EXPECT_EQ(Scalar("SELECT sequence_no FROM document_yjs_update"), "1");

  // A null state reads as empty bytes.
  Exec("UPDATE document_yjs SET yjs_state = NULL");
  // The row is there and only its value is null, so this is not the ErrNoRows of a document
  // without a row.
  EXPECT_EQ(*rooms().GetDocumentYjsState(ctx_, doc.document_id), "");
}

TEST_F(CollabTest, BlockSessionIsValidStrictlyBeforeItsExpiry) {
  std::string item = NewItem("open");
  std::string block = NewItemBlock(item);
  ASSERT_FALSE(grants().InsertCollaborationSession(ctx_, {.TokenHash = "h-emp", .BlockID = block,
                                                          .EmployeeID = NewEmployee("Eva", "Berg"),
                                                          .DisplayName = "Eva", .ExpiresAt = At(600),
                                                          .CreatedAt = At(0)}));
  // In these parameters ExpiresAt carries the current time, not an expiry. It is compared with the
  // stored 600: 599 is admitted, 600 is refused.
  auto ok = grants().GetCollaborationSessionAccess(ctx_, {.TokenHash = "h-emp", .BlockID = block, .ExpiresAt = At(599)});
  ASSERT_TRUE(ok.ok()) << ok.error().message();
  EXPECT_EQ(ok->ItemID, item);
  EXPECT_EQ(ok->ProjectID, Project());
  // An employee's session hangs on no share link, so it is not shared and names no company.
  EXPECT_FALSE(ok->Shared);
  EXPECT_EQ(ok->CompanyID, std::nullopt);

  // Each case departs from the accepted request in one respect: the time, the block or the token.
  struct Case {
    const char* what;
    std::string token;
    std::optional<std::string> block;
    SysTime now;
  } refused[] = {
      {"expires now", "h-emp", block, At(600)},
      {"expired", "h-emp", block, At(601)},
      {"other block", "h-emp", NewItemBlock(NewItem("open")), At(1)},
      {"no block", "h-emp", std::nullopt, At(1)},
      {"unknown token", "h-other", block, At(1)},
  };
  for (const auto& c : refused) {
    auto got = grants().GetCollaborationSessionAccess(ctx_, {.TokenHash = c.token, .BlockID = c.block, .ExpiresAt = c.now});
    // The error is read only when there is one; an unexpected success turns into an empty error
    // and fails the comparison.
    EXPECT_EQ(got.ok() ? Error() : got.error(), ErrNoRows) << c.what;
  }

  // Expired at exactly now: removed with that now; a later one stays.
  ASSERT_FALSE(grants().InsertCollaborationSession(ctx_, {.TokenHash = "h-later", .BlockID = block, .DisplayName = "x",
                                                          .ExpiresAt = At(601), .CreatedAt = At(0)}));
  // The session ending at 600 goes and the one ending at 601 stays, the same boundary at which
  // access is refused.
  ASSERT_FALSE(grants().DeleteExpiredCollaborationSessions(ctx_, At(600)));
  EXPECT_EQ(Scalar("SELECT string_agg(token_hash, ',') FROM document_collaboration_session"), "h-later");
}

TEST_F(CollabTest, GuestSessionEndsWithItsShareLink) {
  std::string block = NewItemBlock(NewItem("open"));
  std::string company = NewCompany("Bau GmbH", std::nullopt);
  std::string share = ids::New();
  Exec("INSERT INTO document_block_share (id, block_id, secret_hash, recipient_type, company_id, "
       "display_name_fallback, created_at, secret) VALUES ('" + share + "', '" + block + "', 'sh', 'company', '" +
       company + "', 'Bau', now(), 's')");
  ASSERT_FALSE(grants().InsertCollaborationSession(ctx_, {.TokenHash = "h-guest", .BlockID = block, .ShareID = share,
                                                          .DisplayName = "Gast", .ExpiresAt = At(600),
                                                          .CreatedAt = At(0)}));
  // The same parameters are used before and after the revocation, so only the share's row can
  // change the outcome.
  collab::sql::GetCollaborationSessionAccessParams p{.TokenHash = "h-guest", .BlockID = block, .ExpiresAt = At(1)};
  auto ok = grants().GetCollaborationSessionAccess(ctx_, p);
  ASSERT_TRUE(ok.ok()) << ok.error().message();
  EXPECT_TRUE(ok->Shared);
  EXPECT_EQ(ok->CompanyID, company);
  EXPECT_EQ(ok->ContactID, std::nullopt);

  // The session row is untouched and would be valid until 600; access is refused because the share
  // is looked up again on every request.
  Exec("UPDATE document_block_share SET revoked_at = now(), secret = NULL");
  EXPECT_EQ(grants().GetCollaborationSessionAccess(ctx_, p).error(), ErrNoRows);
}

// The block belongs to an invoice and not to an item. Its session is still admitted, but callers
// get no item and an empty string as the project, which they must not take for an id.
TEST_F(CollabTest, BlockOfADocumentGivesEmptyProject) {
  Doc doc = NewInvoice();
  std::string block = NewDocumentBlock(doc.document_id);
  ASSERT_FALSE(grants().InsertCollaborationSession(ctx_, {.TokenHash = "h", .BlockID = block, .DisplayName = "x",
                                                          .ExpiresAt = At(600), .CreatedAt = At(0)}));
  auto got = grants().GetCollaborationSessionAccess(ctx_, {.TokenHash = "h", .BlockID = block, .ExpiresAt = At(1)});
  ASSERT_TRUE(got.ok()) << got.error().message();
  EXPECT_EQ(got->ItemID, std::nullopt);
  EXPECT_EQ(got->ProjectID, "");
}

TEST_F(CollabTest, DocumentSessionNeedsALiveOpenDocument) {
  Doc protocol = NewProtocol();
  Doc invoice = NewInvoice();
  std::string emp = NewEmployee("Max", "Kern");
  // The document's id is part of the token hash, so the lambda below can derive each session's
  // hash from its document.
  for (const Doc* d : {&protocol, &invoice})
    ASSERT_FALSE(grants().InsertCollaborationSession(ctx_, {.TokenHash = "h-" + d->document_id,
                                                            .DocumentID = d->document_id, .EmployeeID = emp,
                                                            .DisplayName = "Max", .ExpiresAt = At(600),
                                                            .CreatedAt = At(0)}));
  // The document picks the token and the room says where it is presented, so the two can be set
  // apart.
  auto access = [&](const Doc& d, const std::optional<std::string>& room, SysTime now) {
    return grants().GetDocumentCollaborationSessionAccess(
        ctx_, {.TokenHash = "h-" + d.document_id, .DocumentID = room, .ExpiresAt = now});
  };
  auto p = access(protocol, protocol.document_id, At(1));
  ASSERT_TRUE(p.ok()) << p.error().message();
  EXPECT_EQ(p->DocType, "protocol");
  EXPECT_EQ(p->ProjectID, Project());
  EXPECT_EQ(p->EmployeeID, emp);
  auto i = access(invoice, invoice.document_id, At(1));
  ASSERT_TRUE(i.ok()) << i.error().message();
  EXPECT_EQ(i->DocType, "invoice");

  EXPECT_EQ(access(protocol, protocol.document_id, At(600)).error(), ErrNoRows);
  // A valid token for the protocol, presented at the invoice's room.
  EXPECT_EQ(access(protocol, invoice.document_id, At(1)).error(), ErrNoRows);
  // The status stands on the protocol's own row, hence owner_id and not document_id. The session
  // stays as it was.
  Exec("UPDATE protocol SET status = 'issued' WHERE id = '" + protocol.owner_id + "'");
  EXPECT_EQ(access(protocol, protocol.document_id, At(1)).error(), ErrNoRows);
  Exec("UPDATE invoice SET deleted_at = now() WHERE id = '" + invoice.owner_id + "'");
  EXPECT_EQ(access(invoice, invoice.document_id, At(1)).error(), ErrNoRows);
}

// The question for one block and the one for many give the same answer in
// every case.
TEST_F(CollabTest, BlockTakesWritesFollowsItemProtocolAndDocument) {
  std::vector<std::string> asked;
  std::vector<std::string> writable;
  // Asks both statements about one block. The list must come back as exactly that block when the
  // single answer is yes, and otherwise not. Only EXPECT is used, as ASSERT cannot stand in a
  // lambda that returns a value.
  auto takes = [&](const std::string& block) {
    auto r = grants().BlockTakesWrites(ctx_, block);
    EXPECT_TRUE(r.ok()) << r.error().message();
    auto many = grants().BlocksTakingWrites(ctx_, {block});
    EXPECT_TRUE(many.ok()) << many.error().message();
    // A failed query counts as no, so the result is not read without a value.
    const bool one = r.ok() && *r;
    EXPECT_EQ(many.ok() && many->size() == 1 && many->front() == block, one) << block;
    return one;
  };
  // Everything asked once more at the end, in one question.
  auto collect = [&](const std::string& block) {
    // Records the answer of this moment for the joint question at the end. A block may be
    // collected only after the last change to its item, protocol or document, or the record goes
    // stale.
    asked.push_back(block);
    if (takes(block)) writable.push_back(block);
    return block;
  };
  auto together = [&] {
    auto many = grants().BlocksTakingWrites(ctx_, asked);
    ASSERT_TRUE(many.ok()) << many.error().message();
    std::vector<std::string> got = *many;
    // Both sides are sorted because the order of the answer is not part of what is tested.
    std::sort(got.begin(), got.end());
    std::vector<std::string> want = writable;
    std::sort(want.begin(), want.end());
    EXPECT_EQ(got, want);
  };
  // An id without a block is answered with no, not with an error.
  EXPECT_FALSE(takes(ids::New()));

  for (const char* status : {"open", "to_check", "ongoing", "done", "info"}) collect(NewItemBlock(NewItem(status)));
  for (const char* status : {"open", "to_check", "ongoing"}) EXPECT_TRUE(takes(NewItemBlock(NewItem(status)))) << status;
  for (const char* status : {"done", "info"}) EXPECT_FALSE(takes(NewItemBlock(NewItem(status)))) << status;
  // An unknown id among real ones must simply be left out of the joint answer.
  collect(ids::New());

  // A done item standing in an open protocol still takes writes, until that
  // protocol is issued or deleted.
  std::string item = NewItem("done");
  std::string block = NewItemBlock(item);
  Doc issued = NewProtocol("issued");
  Exec("INSERT INTO protocol_entry (id, item_id, protocol_id, created_at) VALUES ('" + ids::New() + "', '" + item +
       "', '" + issued.owner_id + "', now())");
  // Standing in an issued protocol does not reopen a done item.
  EXPECT_FALSE(takes(block));
  Doc open = NewProtocol("open");
  Exec("INSERT INTO protocol_entry (id, item_id, protocol_id, created_at) VALUES ('" + ids::New() + "', '" + item +
       "', '" + open.owner_id + "', now())");
  // One open protocol is enough, although the issued one still lists the item.
  EXPECT_TRUE(takes(block));
  // The protocol's status stays open, so only the deletion can turn the answer.
  Exec("UPDATE protocol SET deleted_at = now() WHERE id = '" + open.owner_id + "'");
  EXPECT_FALSE(takes(block));

  Doc invoice = NewInvoice();
  std::string doc_block = NewDocumentBlock(invoice.document_id);
  EXPECT_TRUE(takes(doc_block));
  Exec("UPDATE invoice SET status = 'issued' WHERE id = '" + invoice.owner_id + "'");
  EXPECT_FALSE(takes(doc_block));
  // The status goes back to open in the same statement, so the refusal can come only from the
  // deletion.
  Exec("UPDATE invoice SET status = 'open', deleted_at = now() WHERE id = '" + invoice.owner_id + "'");
  EXPECT_FALSE(takes(doc_block));

  Doc live = NewInvoice();
  // Two blocks of one live document: the joint answer must list both.
  collect(NewDocumentBlock(live.document_id));
  collect(NewDocumentBlock(live.document_id));
  // This block and the next have gone through all their changes and are refused by now.
  collect(doc_block);
  collect(block);
  // Ten blocks are asked about and five expected back: those of the open, to_check and ongoing
  // items and the two of the live invoice.
  together();
}

}  // namespace
}  // namespace daze::commtest
