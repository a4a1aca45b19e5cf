// Document blocks and item bodies over HTTP on the real chain: appends and
// explicit positions with the database's refusals, reorders, anchors,
// projections of content without collaborative state, grants to the
// blocks' editing rooms (open and issued documents, active and finished
// items, callers with and without employee), and stored blocks that no
// longer decode.
#include <string>
#include <vector>

#include "../../frame/api.h"
#include "base/ids/ids.h"
#include "domains/collab/server.h"

namespace daze::frame::test {
namespace {

// Gives "<null>" for anything that is not a string, so two ids that are both missing would compare
// equal; the tests therefore assert the status before they rely on ids.
std::string BlockStr(const json::Value& v) { return std::string(v.string_or("<null>")); }

// Each test starts with one employee, one project and one protocol series, and makes the protocols
// and items it needs. Content goes through the HTTP routes, while states such as issued or done
// are set directly in the tables.
class DocumentBlocksAPI : public APITest {
 protected:
  void SetUp() override {
    APITest::SetUp();
    // The base set-up may have failed with a fatal assertion, which does not stop this function by
    // itself.
    if (HasFatalFailure()) return;
    staff = NewEmployee("Huber");
    // Requests run as this employee until a test changes the actor; his name is the display name
    // expected in the grants.
    actor = staff;
    Answer on = Call("PUT", "/v1/org/config", R"({"capabilities":{"projects":true,"protocol":true,"documents":true}})");
    ASSERT_EQ(on.status, 200) << on.detail();
    project = NewProject("Schule");
    series = ids::New();
    Exec("INSERT INTO protocol_series (id, project_id, title, created_at, updated_at) VALUES ('" + series + "', '" +
         project + "', 'Baubesprechung', now(), now())");
  }

  // An open protocol of the series; its id and its document's.
  std::pair<std::string, std::string> NewProtocol() {
    // The pair is the protocol's id first and its document's second. The first is for Raise and
    // IssueProtocol, the second for the block routes, and both are plain strings, so swapping them
    // compiles.
    const std::string id = ids::New(), doc = ids::New();
    Exec("INSERT INTO document (id, doc_type, subject, subject_extra_enabled, language, revision, created_at, "
         "updated_at) VALUES ('" + doc + "', 'protocol', 'S', false, 'de', 0, now(), now())");
    Exec("INSERT INTO protocol (id, document_id, series_id, sequence_no, created_at, updated_at) VALUES ('" + id +
         "', '" + doc + "', '" + series + "', " + std::to_string(++sequence) + ", now(), now())");
    return {id, doc};
  }
  // Writes the item alone, without a block, so that the first read of its body has to make one.
  std::string NewItem(const std::string& status) {
    const std::string id = ids::New();
    Exec("INSERT INTO protocol_item (id, project_id, status, created_at, updated_at) VALUES ('" + id + "', '" +
         project + "', '" + status + "', now(), now())");
    return id;
  }
  // The entry ties an item to a protocol. An item may have several, and whether one of these
  // protocols is open decides about edits of a finished item.
  void Raise(const std::string& item, const std::string& protocol) {
    Exec("INSERT INTO protocol_entry (id, item_id, protocol_id, created_at) VALUES ('" + ids::New() + "', '" + item +
         "', '" + protocol + "', now())");
  }
  // Changes the status and nothing else, so the tests see what the block routes make of the status
  // alone.
  void IssueProtocol(const std::string& id) { Exec("UPDATE protocol SET status = 'issued' WHERE id = '" + id + "'"); }

  Answer Add(const std::string& doc, const std::string& body) {
    return Call("POST", "/v1/documents/" + doc + "/blocks", body);
  }
  // The text is put into the JSON unescaped, so it must not contain quotes or backslashes. A
  // failed creation is reported, and the caller then goes on with "<null>" as the id.
  std::string Added(const std::string& doc, const std::string& text = "Absatz") {
    Answer a = Add(doc, R"({"block":{"kind":"text","text":[{"text":")" + text + R"("}]}})");
    EXPECT_EQ(a.status, 201) << a.detail();
    return BlockStr(a.body.Get("id"));
  }
  // "id@sortOrder" of the listed blocks.
  std::vector<std::string> Listed(const Answer& a) {
    // Keeps the order of the answer, so one comparison checks both the sequence and the stored
    // positions. A missing position shows as -1, which no block can have.
    std::vector<std::string> out;
    const json::Value& items = a.body.Get("items");
    for (size_t i = 0; i < items.size(); i++) {
      out.push_back(BlockStr(items.At(i).Get("id")) + "@" + std::to_string(items.At(i).Get("sortOrder").as_int64().value_or(-1)));
    }
    return out;
  }
  // The room and display name the grant's token admits to, "" when it
  // admits nothing.
  std::string Admits(const json::Value& grant) {
    // The table holds only the token's hash, so the token from the answer is hashed the same way
    // to find its session. Expired sessions count as none, and the coalesce turns a missing row
    // into "".
    return Scalar("SELECT coalesce((SELECT block_id::text || ' ' || display_name FROM "
                  "document_collaboration_session WHERE token_hash = '" + collab::HashToken(BlockStr(grant.Get("token"))) +
                  "' AND expires_at > now()), '')");
  }

  std::string staff, project, series;
  // Raised before each use, so the protocols of the series are numbered 1, 2 and so on.
  int sequence = 0;
};

TEST_F(DocumentBlocksAPI, BlocksOfADocumentWithGrantsWhileItIsOpen) {
  auto [protocol, doc] = NewProtocol();
  // Appended without a position, these two get 0 and 1.
  const std::string a = Added(doc), b = Added(doc);
  // Position 5 leaves 2 to 4 free. The next append lands on 6, so appending counts from the
  // highest position and not from the number of blocks, which would give 3.
  Answer placed = Add(doc, R"({"block":{"kind":"divider"},"sortOrder":5})");
  ASSERT_EQ(placed.status, 201) << placed.detail();
  EXPECT_EQ(placed.body.Get("sortOrder").as_int64().value_or(-1), 5);
  // Creating a block hands out no grant, even in an open document; the list does that.
  EXPECT_TRUE(placed.body.Get("collaboration").is_null());
  EXPECT_EQ(BlockStr(placed.body.Get("createdById")), staff);
  EXPECT_EQ(BlockStr(placed.body.Get("anchor")), "content");
  // The member "Text" is matched regardless of case, while the unknown member and the zero gap are
  // dropped. What comes back is the normalized block, not the bytes sent.
  Answer appended = Add(doc, R"({"block":{"kind":"text","Text":[{"text":"x","unknown":1}],"gap":0}})");
  ASSERT_EQ(appended.status, 201) << appended.detail();
  EXPECT_EQ(appended.body.Get("sortOrder").as_int64().value_or(-1), 6);
  EXPECT_EQ(json::Encode(appended.body.Get("block")).value(), R"({"kind":"text","text":[{"text":"x"}]})");

  struct Case {
    std::string body;
    std::string want;
  };
  // Position 5 is taken by the divider above. Anchors are compared with case, so "Content" is not
  // the default "content".
  const Case refused[] = {
      {R"({"block":{"kind":"divider"},"sortOrder":5})", "409 unique constraint violated"},
      // The contract refuses a negative position before the table would.
      {R"({"block":{"kind":"divider"},"sortOrder":-1})", "400 request body has an error: sortOrder: number must be at least 0"},
      {R"({"block":{"kind":"divider"},"anchor":"Content"})", "400 validation failed: invalid anchor \"Content\""},
      {R"({"block":{"text":[]}})", "400 validation failed: block kind is required"},
  };
  for (const Case& c : refused) EXPECT_EQ(Add(doc, c.body).brief(), c.want) << c.body;
  EXPECT_EQ(Call("GET", "/v1/documents/" + doc + "/blocks?anchor=Content").brief(),
            "400 validation failed: invalid anchor \"Content\"");

  // Every block of the open document carries a grant to its own room.
  Answer listed = Call("GET", "/v1/documents/" + doc + "/blocks");
  ASSERT_EQ(listed.status, 200) << listed.detail();
  // The names a, b, c and d follow the positions 0, 1, 5 and 6.
  const std::string c = BlockStr(placed.body.Get("id")), d = BlockStr(appended.body.Get("id"));
  EXPECT_EQ(Listed(listed), (std::vector<std::string>{a + "@0", b + "@1", c + "@5", d + "@6"}));
  for (size_t i = 0; i < listed.body.Get("items").size(); i++) {
    const json::Value& item = listed.body.Get("items").At(i);
    const json::Value& grant = item.Get("collaboration");
    EXPECT_EQ(BlockStr(grant.Get("room")), BlockStr(item.Get("id")));
    EXPECT_EQ(Admits(grant), BlockStr(item.Get("id")) + " Huber");
    EXPECT_FALSE(BlockStr(grant.Get("expiresAt")).empty());
  }
  // A caller without employee edits as "Editor".
  actor = std::nullopt;
  // The claims stay as they were; only the employee is missing, so there is no name to show.
  Answer anonymous = Call("GET", "/v1/documents/" + doc + "/blocks");
  ASSERT_EQ(anonymous.status, 200) << anonymous.detail();
  EXPECT_EQ(Admits(anonymous.body.Get("items").At(0).Get("collaboration")), a + " Editor");
  // Later requests must run as the employee again.
  actor = staff;

  // Reorders name every block once.
  const std::string reorder = "/v1/documents/" + doc + "/blocks/reorder";
  // Four entries for four blocks, but a is there twice and b not at all. The number alone would
  // pass, so this reaches the check for duplicates.
  EXPECT_EQ(Call("POST", reorder, R"({"order":[")" + a + R"(",")" + a + R"(",")" + c + R"(",")" + d + R"("]})").brief(),
            "400 validation failed: block \"" + a + "\" listed twice");
  // Here d is repeated as well, yet the answer is about the list as a whole: with five entries for
  // four blocks the number is checked first.
  EXPECT_EQ(Call("POST", reorder,
                 R"({"order":[")" + a + R"(",")" + b + R"(",")" + c + R"(",")" + d + R"(",")" + d + R"("]})")
                .brief(),
            "400 validation failed: reorder must list every block exactly once");
  // The positions are renumbered from 0 without gaps, so 0, 1, 5, 6 become 0, 1, 2, 3. Old and new
  // positions overlap, d taking the 0 that a held, and the reorder must get by the unique
  // constraint met above.
  EXPECT_EQ(Call("POST", reorder, R"({"order":[")" + d + R"(",")" + c + R"(",")" + b + R"(",")" + a + R"("]})").brief(),
            "204");
  EXPECT_EQ(Listed(Call("GET", "/v1/documents/" + doc + "/blocks")),
            (std::vector<std::string>{d + "@0", c + "@1", b + "@2", a + "@3"}));

  // An empty projection over text without collaborative state is declined
  // and the block stays.
  const std::string projection = "/v1/document-blocks/" + a + "/projection";
  // A box holding a text without runs counts as empty, though it has a child.
  EXPECT_EQ(Call("PUT", projection, R"({"block":{"kind":"box","children":[{"kind":"text"}]}})").brief(),
            "409 operation conflicts with current state");
  EXPECT_EQ(Scalar("SELECT block->'text'->0->>'text' FROM document_block WHERE id = '" + a + "'"), "Absatz");
  EXPECT_EQ(Call("PUT", projection, R"({"block":{"kind":"text","text":[{"text":"neu"}]}})").brief(), "204");
  EXPECT_EQ(Scalar("SELECT block->'text'->0->>'text' FROM document_block WHERE id = '" + a + "'"), "neu");
  EXPECT_EQ(Call("DELETE", "/v1/document-blocks/" + b).brief(), "204");
  // The second delete finds nothing, so deleting is not silently repeatable.
  EXPECT_EQ(Call("DELETE", "/v1/document-blocks/" + b).brief(), "404 resource not found");

  // Issued: readable without grants, no longer writable.
  IssueProtocol(protocol);
  Answer issued = Call("GET", "/v1/documents/" + doc + "/blocks");
  ASSERT_EQ(issued.status, 200) << issued.detail();
  // d, c and a remain, since b was deleted.
  ASSERT_EQ(issued.body.Get("items").size(), 3u);
  for (size_t i = 0; i < 3; i++) EXPECT_TRUE(issued.body.Get("items").At(i).Get("collaboration").is_null());
  EXPECT_EQ(Add(doc, R"({"block":{"kind":"divider"}})").status, 409);
  EXPECT_EQ(Call("DELETE", "/v1/document-blocks/" + c).status, 409);
  EXPECT_EQ(Call("PUT", projection, R"({"block":{"kind":"divider"}})").status, 409);
  // The order names exactly the three remaining blocks, so the 409 comes from the issued protocol
  // and not from an incomplete list.
  EXPECT_EQ(Call("POST", reorder, R"({"order":[")" + d + R"(",")" + c + R"(",")" + a + R"("]})").status, 409);
}

// A list answers in the same bytes whatever the grants' tokens: every
// writable block's grant, in the order of the blocks; its mint sweeps the
// expired sessions and leaves the valid ones.
TEST_F(DocumentBlocksAPI, ListedGrantsInTheAnswersFormAndExpiredSessionsSwept) {
  auto [protocol, doc] = NewProtocol();
  // Ids and times are fixed because the answer is compared as exact text. The half second in the
  // first block's creation time checks that the answer drops fractions, and the NULL author of the
  // second that it is written as null.
  const std::string a = "0190f2a4-0000-7000-8000-00000000000a", b = "0190f2a4-0000-7000-8000-00000000000b";
  Exec("INSERT INTO document_block (id, document_id, anchor, sort_order, block, created_by_id, created_at, "
       "updated_at) VALUES ('" + a + "', '" + doc + "', 'content', 0, '{\"kind\":\"divider\"}', '" + staff +
       "', '2026-03-02 08:00:00.5+00', '2026-03-02 09:00:00+00'), ('" + b + "', '" + doc +
       "', 'content', 1, '{\"kind\":\"text\",\"text\":[{\"text\":\"Absatz\"}]}', NULL, "
       "'2026-03-02 08:00:00+00', '2026-03-02 08:00:00+00')");
  // Plain words stand in for hashes, as these sessions are only looked up by name. The display
  // name 'x' keeps them apart from the sessions the list itself creates.
  Exec("INSERT INTO document_collaboration_session (token_hash, block_id, display_name, expires_at, created_at) "
       "VALUES ('expired', '" + a + "', 'x', now() - interval '1 minute', now() - interval '11 minutes'), "
       "('valid', '" + b + "', 'x', now() + interval '1 minute', now() - interval '9 minutes')");

  // The raw response is kept for the comparison of bytes and parsed separately to get at the
  // tokens.
  http::Response r = Raw("GET", "/v1/documents/" + doc + "/blocks");
  ASSERT_EQ(r.status, 200) << r.body;
  Answer listed = Parsed(r);
  std::string body = r.body;
  for (size_t i = 0; i < 2; i++) {
    const json::Value& grant = listed.body.Get("items").At(i).Get("collaboration");
    const std::string token = BlockStr(grant.Get("token")), expires = BlockStr(grant.Get("expiresAt"));
    EXPECT_EQ(Admits(grant), (i == 0 ? a : b) + " Huber");
    // The answer must show the stored expiry in UTC, cut to whole seconds.
    EXPECT_EQ(Scalar("SELECT to_char(expires_at AT TIME ZONE 'UTC', 'YYYY-MM-DD\"T\"HH24:MI:SS\"Z\"') FROM "
                     "document_collaboration_session WHERE token_hash = '" + collab::HashToken(token) + "'"),
              expires);
    // Token and expiry change with every run, so they are replaced by fixed words. Both grants may
    // expire in the same second; that does no harm, because the first round has already replaced
    // the first occurrence and the second round finds the next one.
    body.replace(body.find(token), token.size(), "TOKEN");
    body.replace(body.find(expires), expires.size(), "EXPIRES");
  }
  // The expected text ends with a line break inside the raw string, which is part of the answer.
  EXPECT_EQ(body,
            R"({"items":[{"anchor":"content","audit":{"createdAt":"2026-03-02T08:00:00Z","updatedAt":)"
            R"("2026-03-02T09:00:00Z","updatedById":null},"block":{"kind":"divider"},"collaboration":{"expiresAt":)"
            R"("EXPIRES","room":")" + a + R"(","token":"TOKEN"},"createdById":")" + staff + R"(","documentId":")" + doc +
                R"(","id":")" + a + R"(","itemId":null,"sortOrder":0},{"anchor":"content","audit":{"createdAt":)"
            R"("2026-03-02T08:00:00Z","updatedAt":"2026-03-02T08:00:00Z","updatedById":null},"block":{"kind":"text",)"
            R"("text":[{"text":"Absatz"}]},"collaboration":{"expiresAt":"EXPIRES","room":")" + b +
                R"(","token":"TOKEN"},"createdById":null,"documentId":")" + doc + R"(","id":")" + b +
                R"(","itemId":null,"sortOrder":1}]}
)");
  EXPECT_EQ(Scalar("SELECT string_agg(token_hash, ',' ORDER BY token_hash) FROM document_collaboration_session "
                   "WHERE display_name = 'x'"),
            "valid");
  // One session for each of the two listed blocks.
  EXPECT_EQ(Scalar("SELECT count(*) FROM document_collaboration_session WHERE display_name = 'Huber'"), "2");
}

TEST_F(DocumentBlocksAPI, ItemBodiesAreMadeOnReadAndGrantedWhileTheItemIsActive) {
  const std::string item = NewItem("open");
  // The item has no block yet, so this read creates the body: a box with one empty text at
  // position 0.
  Answer first = Call("GET", "/v1/items/" + item + "/block");
  ASSERT_EQ(first.status, 200) << first.detail();
  // (answers write members in name order)
  EXPECT_EQ(json::Encode(first.body.Get("block")).value(), R"({"children":[{"kind":"text"}],"kind":"box"})");
  EXPECT_EQ(BlockStr(first.body.Get("itemId")), item);
  EXPECT_EQ(first.body.Get("sortOrder").as_int64().value_or(-1), 0);
  const std::string body = BlockStr(first.body.Get("id"));
  EXPECT_EQ(Admits(first.body.Get("collaboration")), body + " Huber");
  // A second read must find the body of the first. A new id here would mean that each read makes
  // another body and that editors end up in different rooms.
  EXPECT_EQ(BlockStr(Call("GET", "/v1/items/" + item + "/block").body.Get("id")), body);
  // An unknown item is refused; reading does not make a body for it.
  EXPECT_EQ(Call("GET", "/v1/items/" + ids::New() + "/block").brief(), "404 resource not found");
  EXPECT_EQ(Call("DELETE", "/v1/document-blocks/" + body).brief(),
            "400 validation failed: an item's body is part of the item");

  // Storing answers the body without a grant.
  Answer set = Call("PUT", "/v1/items/" + item + "/block", R"({"block":{"kind":"text","text":[{"text":"Notiz"}]}})");
  ASSERT_EQ(set.status, 200) << set.detail();
  EXPECT_EQ(BlockStr(set.body.Get("id")), body);
  EXPECT_TRUE(set.body.Get("collaboration").is_null());
  EXPECT_EQ(json::Encode(set.body.Get("block")).value(), R"({"kind":"text","text":[{"text":"Notiz"}]})");

  // A finished item raised only in issued protocols takes no edits; raised
  // in an open one it does again.
  const std::string done = NewItem("done");
  auto [issued, issued_doc] = NewProtocol();
  // The item is raised while the protocol is still open and the protocol is issued afterwards,
  // which leaves a finished item with no open protocol.
  Raise(done, issued);
  IssueProtocol(issued);
  Answer closed = Call("GET", "/v1/items/" + done + "/block");
  ASSERT_EQ(closed.status, 200) << closed.detail();
  EXPECT_TRUE(closed.body.Get("collaboration").is_null());
  auto [open, open_doc] = NewProtocol();
  // The item now has entries in both protocols. One open protocol is enough for a grant, and the
  // body is still the one made while the item was closed.
  Raise(done, open);
  Answer raised = Call("GET", "/v1/items/" + done + "/block");
  EXPECT_EQ(BlockStr(raised.body.Get("id")), BlockStr(closed.body.Get("id")));
  EXPECT_EQ(Admits(raised.body.Get("collaboration")), BlockStr(raised.body.Get("id")) + " Huber");
}

TEST_F(DocumentBlocksAPI, StoredBlocksThatNoLongerDecode) {
  auto [protocol, doc] = NewProtocol();
  const std::string a = Added(doc);
  const std::string item = NewItem("open");
  // This read makes the item's body, so that the update below finds a row to spoil.
  ASSERT_EQ(Call("GET", "/v1/items/" + item + "/block").status, 200);
  // Without a WHERE it hits both blocks, the document's and the item's. The JSON itself is valid,
  // but text is a string where a list of runs is expected.
  Exec(R"(UPDATE document_block SET block = '{"kind":"text","text":"not runs"}')");
  EXPECT_EQ(Call("GET", "/v1/documents/" + doc + "/blocks").status, 500);
  EXPECT_EQ(Call("GET", "/v1/items/" + item + "/block").status, 500);
  // A projection still replaces it.
  EXPECT_EQ(Call("PUT", "/v1/document-blocks/" + a + "/projection", R"({"block":{"kind":"divider"}})").brief(), "204");
  EXPECT_EQ(Call("GET", "/v1/documents/" + doc + "/blocks").status, 200);
}

}  // namespace
}  // namespace daze::frame::test
