// Tests of document block and share statements on a real database: positions on append
// and reorder, item bodies ensured once, body replacement, revoked and closed shares.
#include "data/dbx/tx.h"
#include "domains/protocols/protocolstore/fixture.h"
#include "domains/share/sql/queries.h"

namespace daze::protocoltest {
namespace {

// Runs the block, item body and share statements against the fixture's database and checks the
// positions, bodies and visibility that result. Append and Order serve the position tests: one
// returns the position the database chose, the other reads the ids back in order. The share tests
// write through the protocol statements but read through the public page's statements, which look
// a share up by ID and secret hash together. States such as a null title or a finished item are
// set with raw SQL through Exec.
constexpr const char* kBody = R"({"type":"box","children":[{"type":"text","text":""}]})";

class BlockQueriesTest : public ProtocolsTest {
 protected:
  // The public share page's statements.
  share::sql::Queries shareQ() { return share::sql::Queries(*pool_); }
  // Passes no position; the statement picks one and returns it in the new row. A failed insert is
  // recorded and gives -1, which matches no position the tests expect, and leaves *id unchanged.
  // Callers that need only the position leave id null.
  int64_t Append(const std::string& doc, const std::string& anchor, std::string* id = nullptr) {
    auto b = dq().AppendDocumentBlock(
        ctx_, {.ID = ids::New(), .DocumentID = doc, .Anchor = anchor, .Block = kBody, .CreatedAt = At(0)});
    EXPECT_TRUE(b.ok()) << b.error().message();
    if (!b.ok()) return -1;
    if (id) *id = b->ID;
    return b->SortOrder;
  }
  // A failed query is recorded and gives an empty list, so the error result is never dereferenced.
  std::vector<std::string> Order(const std::string& doc, const std::string& anchor) {
    std::vector<std::string> out;
    auto rows = dq().ListDocumentBlocksByAnchor(ctx_, {.DocumentID = doc, .Anchor = anchor});
    EXPECT_TRUE(rows.ok()) << rows.error().message();
    if (rows.ok())
      for (auto& r : *rows) out.push_back(r.ID);
    return out;
  }
};

TEST_F(BlockQueriesTest, AppendTakesLargestPositionPlusOne) {
  std::string doc = NewDocument();
  std::string first, second, third;
  EXPECT_EQ(Append(doc, "content", &first), 0);
  EXPECT_EQ(Append(doc, "content", &second), 1);
  EXPECT_EQ(Append(doc, "content", &third), 2);
  // Positions count separately for each anchor, so "other" starts at 0 although "content" already
  // has three blocks.
  EXPECT_EQ(Append(doc, "other"), 0);

  // The last position is taken again; a gap below the largest stays.
  ASSERT_FALSE(dq().DeleteDocumentBlock(ctx_, third));
  // The deleted block held 2, so the largest position left is 1 and the new block gets 2 again.
  EXPECT_EQ(Append(doc, "content"), 2);
  ASSERT_FALSE(dq().DeleteDocumentBlock(ctx_, first));
  // Positions 1 and 2 remain, so the next is 3. Counting the rows instead would give 2, which is
  // taken.
  EXPECT_EQ(Append(doc, "content"), 3);

  // An explicit position that is taken fails.
  auto dup = dq().InsertDocumentBlock(
      ctx_, {.ID = ids::New(), .DocumentID = doc, .Anchor = "content", .SortOrder = 1, .Block = kBody, .CreatedAt = At(0)});
  // The second block still holds position 1 in this anchor.
  EXPECT_EQ(SqlState(dup.error()), "23505");
}

TEST_F(BlockQueriesTest, TwoPassReorderOfAnAnchor) {
  std::string doc = NewDocument();
  std::vector<std::string> ids(3);
  for (auto& id : ids) Append(doc, "content", &id);
  // Moves the last block to the front, so every block changes its position.
  std::vector<std::string> wanted = {ids[2], ids[0], ids[1]};

  ASSERT_FALSE(dbx::InTx(ctx_, *pool_, {.name = "test"}, [&](dbx::Tx& tx) -> Error {
    const doccore::sql::Queries qtx(tx);
    // The first pass lifts the blocks to 1000000000 and up, clear of the final range. Positions
    // are unique within an anchor, so writing the final ones at once would fail on the first step:
    // ids[2] would take 0 while ids[0] still holds it.
    for (size_t i = 0; i < wanted.size(); i++)
      DAZE_RETURN_IF_ERROR(qtx.ReorderDocumentBlock(
          ctx_, {.ID = wanted[i], .SortOrder = 1000000000 + static_cast<int64_t>(i), .UpdatedAt = At(1)}));
    // Positions 0 to 2 are free now, so the second pass can assign them one by one without a
    // clash.
    for (size_t i = 0; i < wanted.size(); i++)
      DAZE_RETURN_IF_ERROR(
          qtx.ReorderDocumentBlock(ctx_, {.ID = wanted[i], .SortOrder = static_cast<int64_t>(i), .UpdatedAt = At(1)}));
    return Error();
  }));
  EXPECT_EQ(Order(doc, "content"), wanted);

  // Moving one block onto a taken position directly is refused.
  Error clash = dq().ReorderDocumentBlock(ctx_, {.ID = wanted[0], .SortOrder = 1, .UpdatedAt = At(2)});
  // After the reorder wanted[1] holds position 1, so a single update can't put wanted[0] there.
  EXPECT_EQ(SqlState(clash), "23505");
}

TEST_F(BlockQueriesTest, ItemBodyIsEnsuredOnce) {
  std::string project = NewProject();
  std::string item = NewItem(project);
  auto first = dq().EnsureItemBlock(ctx_, {.ID = ids::New(), .ItemID = item, .Block = kBody, .CreatedAt = At(0)});
  ASSERT_TRUE(first.ok()) << first.error().message();
  // The item already has a body, so this call returns the existing row and ignores the new ID,
  // block and time.
  auto second = dq().EnsureItemBlock(
      ctx_, {.ID = ids::New(), .ItemID = item, .Block = R"({"type":"other"})", .CreatedAt = At(5)});
  ASSERT_TRUE(second.ok()) << second.error().message();
  EXPECT_EQ(second->ID, first->ID);
  EXPECT_EQ(second->Block, first->Block);
  EXPECT_EQ(second->CreatedAt, At(0));

  auto owner = dq().GetDocumentBlockOwnerStatus(ctx_, first->ID);
  ASSERT_TRUE(owner.ok());
  EXPECT_EQ(owner->ItemID, item);
  // This block belongs to an item and not to a document, so there is no document status to report.
  EXPECT_EQ(owner->DocumentStatus, std::nullopt);
  // The second item has no body and adds no row. An empty list of items, checked next, gives an
  // empty result and not an error.
  EXPECT_EQ(dq().ListItemBlocksForItems(ctx_, {item, NewItem(project)})->size(), 1u);
  EXPECT_TRUE(dq().ListItemBlocksForItems(ctx_, {})->empty());
}

TEST_F(BlockQueriesTest, BodyReplacementDropsCollaborativeState) {
  std::string doc = NewDocument();
  std::string id;
  Append(doc, "content", &id);
  // C++ reduces the double backslash to one, so PostgreSQL receives \x0102, its hex form for two
  // bytes.
  Exec("UPDATE document_block SET yjs_state = '\\x0102' WHERE id = '" + id + "'");

  auto n = dq().SetDocumentBlockProjection(ctx_, {.ID = id, .Block = R"({"p":1})", .UpdatedAt = At(1)});
  ASSERT_TRUE(n.ok()) << n.error().message();
  // The projection statement returns the number of rows it changed. It replaces the block but
  // keeps the collaborative state, unlike SetDocumentBlockBody below, which clears it.
  EXPECT_EQ(*n, 1);
  auto state = dq().GetDocumentBlockProjectionState(ctx_, id);
  ASSERT_TRUE(state.ok()) << state.error().message();
  EXPECT_FALSE(state->YjsStateMissing);

  ASSERT_FALSE(dq().SetDocumentBlockBody(ctx_, {.ID = id, .Block = R"({"b":2})", .UpdatedAt = At(2)}));
  state = dq().GetDocumentBlockProjectionState(ctx_, id);
  ASSERT_TRUE(state.ok());
  EXPECT_TRUE(state->YjsStateMissing);
  // The text comes back with a space after the colon that the input lacked, so comparisons must
  // use the database's own rendering of the JSON.
  EXPECT_EQ(state->Block, R"({"b": 2})");
  // An unknown ID is not an error here; it shows only as a count of 0.
  EXPECT_EQ(*dq().SetDocumentBlockProjection(ctx_, {.ID = ids::New(), .Block = "{}", .UpdatedAt = At(3)}), 0);
}

TEST_F(BlockQueriesTest, RevokedShareKeepsFirstRevocationAndNoSecret) {
  std::string project = NewProject();
  std::string item = NewItem(project);
  auto block = dq().EnsureItemBlock(ctx_, {.ID = ids::New(), .ItemID = item, .Block = kBody, .CreatedAt = At(0)});
  ASSERT_TRUE(block.ok());
  std::string share = ids::New();
  std::string hash(64, 'a');
  ASSERT_FALSE(protocolsQ().InsertDocumentBlockShare(ctx_, {.ID = share,
                                                            .BlockID = block->ID,
                                                            .SecretHash = hash,
                                                            .Secret = "secret-text",
                                                            .RecipientType = "custom",
                                                            .DisplayNameFallback = "Guest",
                                                            .CreatedAt = At(0)}));
  auto pub = shareQ().GetPublicBlockShare(ctx_, {.ID = share, .SecretHash = hash});
  ASSERT_TRUE(pub.ok()) << pub.error().message();
  EXPECT_EQ(pub->Heading, "Item");
  EXPECT_EQ(pub->ItemID, item);

  ASSERT_FALSE(protocolsQ().RevokeDocumentBlockShare(ctx_, {.ID = share, .RevokedAt = At(10)}));
  // Revoking again succeeds but changes nothing: the time stays At(10), not At(20).
  ASSERT_FALSE(protocolsQ().RevokeDocumentBlockShare(ctx_, {.ID = share, .RevokedAt = At(20)}));
  auto list = protocolsQ().ListDocumentBlockShares(ctx_, block->ID);
  ASSERT_TRUE(list.ok()) << list.error().message();
  ASSERT_EQ(list->size(), 1u);
  EXPECT_EQ((*list)[0].RevokedAt, At(10));
  // Revoking also clears the stored secret, which was set when the share was inserted.
  EXPECT_EQ((*list)[0].Secret, std::nullopt);
  // The right ID and hash no longer find a revoked share, though the list above still shows its
  // row.
  EXPECT_TRUE(Is(shareQ().GetPublicBlockShare(ctx_, {.ID = share, .SecretHash = hash}).error(), ErrNoRows));
}

TEST_F(BlockQueriesTest, ShareOfAClosedItemStopsResolving) {
  std::string project = NewProject();
  std::string item = NewItem(project);
  Exec("UPDATE protocol_item SET title = NULL WHERE id = '" + item + "'");
  auto block = dq().EnsureItemBlock(ctx_, {.ID = ids::New(), .ItemID = item, .Block = kBody, .CreatedAt = At(0)});
  ASSERT_TRUE(block.ok());
  std::string share = ids::New(), hash(64, 'b');
  ASSERT_FALSE(protocolsQ().InsertDocumentBlockShare(ctx_, {.ID = share, .BlockID = block->ID, .SecretHash = hash,
                                                            .RecipientType = "custom", .DisplayNameFallback = "Guest",
                                                            .CreatedAt = At(0)}));
  // With the title null, the heading falls back to "Section"; once the item has a number, as
  // below, it becomes that number.
  EXPECT_EQ(shareQ().GetPublicBlockShare(ctx_, {.ID = share, .SecretHash = hash})->Heading, "Section");
  Exec("UPDATE protocol_item SET status = 'done' WHERE id = '" + item + "'");
  EXPECT_TRUE(Is(shareQ().GetPublicBlockShare(ctx_, {.ID = share, .SecretHash = hash}).error(), ErrNoRows));
  // The item behind the block is still found when it is done, but it is reported as not live.
  EXPECT_FALSE(protocolsQ().GetSharedBlockItem(ctx_, block->ID)->Live);
  Exec("UPDATE protocol_item SET status = 'open', item_no = '1.4' WHERE id = '" + item + "'");
  // Reopening the item makes the same share resolve again. The share row was never touched, so
  // visibility follows the item's status at the time of reading.
  EXPECT_EQ(shareQ().GetPublicBlockShare(ctx_, {.ID = share, .SecretHash = hash})->Heading, "1.4");
}

}  // namespace
}  // namespace daze::protocoltest
