// Share links on the real executable: a link made through the API opens the
// share page, whose token admits a browser's provider (tests/js) to the
// item's room; revoking the link, changing the item's audience, finishing
// the item and deleting it send the room's peers away. The card is printed
// by the typesetting worker; a read-only instance serves the pages without
// the projection.
#include <signal.h>

#include "base/json/json.h"
#include "daemon.h"
#include "data/blob/blob.h"
#include "services/imageintake/codec.h"
#include "testlib/collabclient.h"

namespace daze {
namespace {

// Drives share links through the daemon's real executable, over HTTP and through the collaboration
// client, with SQL for rows the test sets up or inspects itself. Call splits each HTTP answer into
// status, headers, body and JSON, and the fixture's helpers insert blocks, sessions and protocols
// and hand back the ids or tokens that the next request needs. Step describes a request that the
// client makes while it is in a room, together with what should happen to the room. The first test
// changes links and items on a writable daemon; the second prepares its rows before starting a
// read-only one.
struct ShareAnswer {
  int status = 0;
  std::string headers, body;
  json::Value json;
};

// The JSON content type goes out only with a body. The headers kept here include the status line,
// and the body is kept byte for byte beside the parsed JSON because one caller expects a PNG. A
// body that doesn't parse leaves json empty, and an answer without a complete header block leaves
// status 0.
ShareAnswer Call(int port, const std::string& method, const std::string& path, const std::string& body = "") {
  std::string raw = Send(port, method, path, body.empty() ? "" : "Content-Type: application/json\r\n", body);
  ShareAnswer a;
  const size_t end = raw.find("\r\n\r\n");
  if (raw.size() < 12 || end == std::string::npos) return a;
  a.status = std::stoi(raw.substr(9, 3));
  a.headers = raw.substr(0, end);
  a.body = raw.substr(end + 4);
  if (auto v = json::Parse(a.body); v.ok()) a.json = std::move(*v);
  return a;
}

// Returns a copy, which one caller relies on: it passes a field of a temporary ShareAnswer that is
// gone at the end of the statement. A value that isn't a string becomes "".
std::string ShareStr(const json::Value& v) { return std::string(v.string_or("")); }

// The helpers write straight to the database, so the project they are given must already exist.
// Each one checks for the "ok" its statement returns, so a failed insert is reported in the helper
// and not just in a later request.
class ShareDaemonTest : public DaemonTest {
 protected:

  // An open item of the project with its body block; the block's id.
  std::string NewBody(const std::string& project, std::string* item_out = nullptr) {
    const std::string item = ids::New(), block = ids::New();
    // One statement writes both rows: the block is selected from the item's RETURNING, so neither
    // is stored without the other, and "ok" comes back only if the block was inserted.
    EXPECT_EQ(Scalar("WITH i AS (INSERT INTO protocol_item (id, project_id, status, created_at, updated_at) VALUES ('" +
                     item + "', '" + project + "', 'open', now(), now()) RETURNING id) "
                     "INSERT INTO document_block (id, item_id, sort_order, block, created_at, updated_at) "
                     "SELECT '" + block + "', id, 0, '{}', now(), now() FROM i RETURNING 'ok'"),
              "ok");
    // The block names the room and the item is what the agenda and delete requests address;
    // callers that need just the room leave item_out null.
    if (item_out) *item_out = item;
    return block;
  }
  // An office session of the block (no employee); its token.
  std::string OfficeToken(const std::string& block) {
    const std::string token = "o" + ids::New();
    // The table gets the SHA-256 of the token, while the caller gets the token itself, the form a
    // client presents. The session runs out after ten minutes, so it has to be used within the
    // test that made it.
    EXPECT_EQ(Scalar("INSERT INTO document_collaboration_session (token_hash, block_id, display_name, expires_at, "
                     "created_at) VALUES ('" + blob::Sha256Hex(token) + "', '" + block +
                     "', 'Büro', now() + interval '10 minutes', now()) RETURNING 'ok'"),
              "ok");
    return token;
  }
  // An open protocol of a new series of the project; its id.
  std::string NewProtocol(const std::string& project, int sequence) {
    const std::string series = ids::New(), doc = ids::New(), id = ids::New();
    // The series and the document yield one row each, so selecting from both gives exactly one
    // protocol that points to the two.
    EXPECT_EQ(Scalar("WITH s AS (INSERT INTO protocol_series (id, project_id, title, created_at, updated_at) VALUES ('" +
                     series + "', '" + project + "', 'Baubesprechung', now(), now()) RETURNING id), "
                     "d AS (INSERT INTO document (id, doc_type, subject, subject_extra_enabled, language, revision, "
                     "created_at, updated_at) VALUES ('" + doc + "', 'protocol', 'S', false, 'de', 0, now(), now()) "
                     "RETURNING id) INSERT INTO protocol (id, document_id, series_id, sequence_no, created_at, "
                     "updated_at) SELECT '" + id + "', d.id, s.id, " + std::to_string(sequence) +
                     ", now(), now() FROM s, d RETURNING 'ok'"),
              "ok");
    return id;
  }
  // The URL is complete, with host and port, because the client sends the request and not Call.
  // `closes` says whether the request should close the room, and `back` whether the editor gets in
  // again afterwards: narrowing the audience passes true for both, finishing the item passes true
  // and false.
  json::Value Step(const std::string& method, const std::string& path, const std::string& body, int status,
                   bool closes, bool back) {
    json::Object s{{"method", method},
                   {"url", "http://127.0.0.1:" + std::to_string(port_) + path},
                   {"status", status},
                   {"closes", closes},
                   {"back", back}};
    // A request without a body gets no "body" member at all, rather than an empty string.
    if (!body.empty()) s.push_back({"body", body});
    return s;
  }
};

TEST_F(ShareDaemonTest, ALinkAdmitsItsGuestUntilTheRoomIsClosed) {
  Daemon d(Config(), Env());
  ASSERT_TRUE(d.WaitFor("msg=listening")) << d.Log();
  // Both capabilities come first, since the project, the share links and the protocol agenda used
  // below are requested from the same daemon.
  ASSERT_EQ(Call(port_, "PUT", "/v1/org/config", R"({"capabilities":{"projects":true,"protocol":true}})").status, 200);
  ShareAnswer project = Call(port_, "POST", "/v1/projects", R"({"name":"Schule"})");
  ASSERT_EQ(project.status, 201) << project.body;
  const std::string project_id = ShareStr(project.json.Get("id"));

  // The guest's road: link, page, share API, room; revocation sends it away
  // and its token no longer admits it.
  const std::string block = NewBody(project_id);
  ShareAnswer link = Call(port_, "POST", "/v1/document-blocks/" + block + "/shares",
                     R"({"recipientType":"custom","displayName":"Bauherr"})");
  ASSERT_EQ(link.status, 201) << link.body;
  // Used as a request path just as it was returned; the same path with "/api" added answers with
  // the room and the guest's token.
  const std::string url = ShareStr(link.json.Get("shareUrl"));
  ShareAnswer page = Call(port_, "GET", url);
  EXPECT_EQ(page.status, 200);
  EXPECT_NE(page.headers.find("Content-Security-Policy: default-src 'self'"), std::string::npos) << page.headers;
  EXPECT_NE(page.headers.find("Cache-Control: no-store"), std::string::npos) << page.headers;
  ShareAnswer api = Call(port_, "GET", url + "/api");
  ASSERT_EQ(api.status, 200) << api.body;
  EXPECT_EQ(ShareStr(api.json.Get("room")), block);
  const std::string guest = ShareStr(api.json.Get("token"));
  // The guest enters with its token, the link is deleted while it is inside, and the same token is
  // then tried again as refusedToken. The expected 401 shows that revocation holds for new
  // connections as well as for the open one.
  json::Value revoked = collabtest::RunClient(
      port_, "steps",
      json::Object{{"room", block},
                   {"token", guest},
                   {"refusedToken", guest},
                   {"steps", json::Array{Step("DELETE", "/v1/document-block-shares/" + ShareStr(link.json.Get("id")), "",
                                              204, true, false)}}});
  EXPECT_NE(collabtest::Str(revoked.Get("refused")).find("401"), std::string::npos) << json::Encode(revoked).value();
  EXPECT_EQ(Call(port_, "GET", url + "/api").status, 404);

  // An office editor of another item: an agenda write that keeps the
  // item's audience closes nothing, one that narrows it and one that
  // finishes the item each close the room.
  std::string item;
  const std::string other = NewBody(project_id, &item);
  // The test inserts no audience of its own here; the row has to exist once the project was
  // created through the API.
  const std::string internal =
      Scalar("SELECT id FROM protocol_audience WHERE project_id = '" + project_id + "' AND kind = 'internal'");
  // Three protocols, so that each step can put the same item on an agenda it isn't on yet.
  const std::string p1 = NewProtocol(project_id, 1), p2 = NewProtocol(project_id, 2), p3 = NewProtocol(project_id, 3);
  ShareAnswer guest_link = Call(port_, "POST", "/v1/document-blocks/" + other + "/shares",
                           R"({"recipientType":"custom","displayName":"Planer"})");
  ASSERT_EQ(guest_link.status, 201) << guest_link.body;
  const std::string guest_url = ShareStr(guest_link.json.Get("shareUrl"));
  // Fetched while the link still admits its guest, because the token is needed later to show that
  // the room refuses it once the item is out of the guest's sight.
  const std::string guest_token = ShareStr(Call(port_, "GET", guest_url + "/api").json.Get("token"));
  // The order matters: the step that finishes the item comes last, as the editor isn't expected
  // back after it, while the narrowing step in the middle lets it return for the next one.
  json::Value office = collabtest::RunClient(
      port_, "steps",
      json::Object{{"room", other},
                   {"token", OfficeToken(other)},
                   {"steps", json::Array{Step("POST", "/v1/protocols/" + p1 + "/items", R"({"id":")" + item + R"("})",
                                              201, false, false),
                                         Step("POST", "/v1/protocols/" + p2 + "/items",
                                              R"({"id":")" + item + R"(","audienceId":")" + internal + R"("})", 201,
                                              true, true),
                                         Step("POST", "/v1/protocols/" + p3 + "/items",
                                              R"({"id":")" + item + R"(","status":"done"})", 201, true, false)}}});
  // Reads as the number of closings after each step: none after the plain agenda write, one after
  // the narrowed audience, two after the item is done. The single deletion further down gives
  // "[1]" in the same way.
  EXPECT_EQ(json::Encode(office.Get("seen")).value(), "[0,1,2]");
  // The recipient no longer sees the item: neither the pages nor the room
  // admit it.
  EXPECT_EQ(Call(port_, "GET", guest_url + "/api").status, 404);
  // Asks the room directly with the token issued earlier. The 404 above covers the page's API
  // alone; a token already handed out has to be refused here too.
  EXPECT_EQ(Get(port_, "/collab/" + other + "?token=" + guest_token), "HTTP/1.1 401 Unauthorized|unauthorized\n");

  // Deleting an item sends the editors of its body away.
  std::string doomed;
  // A new item, since the previous one is finished and its room already closed.
  const std::string body = NewBody(project_id, &doomed);
  json::Value deleted = collabtest::RunClient(
      port_, "steps",
      json::Object{{"room", body},
                   {"token", OfficeToken(body)},
                   {"steps", json::Array{Step("DELETE", "/v1/items/" + doomed, "", 204, true, false)}}});
  EXPECT_EQ(json::Encode(deleted.Get("seen")).value(), "[1]");

  // The card, printed by the worker.
  ShareAnswer card = Call(port_, "GET", "/og-preview.png");
  EXPECT_EQ(card.status, 200) << card.body;
  EXPECT_NE(card.headers.find("Content-Type: image/png"), std::string::npos) << card.headers;
  // Reads the dimensions from the image's own header, so the content type alone isn't taken as
  // proof of a PNG.
  auto size = imageintake::ReadHeader(imageintake::Format::PNG, card.body);
  ASSERT_TRUE(size.ok()) << size.error().message();
  EXPECT_EQ(std::to_string(size->width) + "x" + std::to_string(size->height), "1200x630");

  d.Signal(SIGTERM);
  EXPECT_EQ(d.Wait(), 0) << d.Log();
}

TEST_F(ShareDaemonTest, AReadOnlyInstanceServesThePagesWithoutTheProjection) {
  const std::string project = ids::New();
  // All rows the link depends on are inserted before the daemon starts, in the order of their
  // references: project, audience, item with its block, then the share.
  ASSERT_EQ(Scalar("INSERT INTO project (id, number, name, created_at, updated_at) VALUES ('" + project +
                   "', 'P-1', 'Schule', now(), now()) RETURNING 'ok'"),
            "ok");
  ASSERT_EQ(Scalar("INSERT INTO protocol_audience (id, project_id, kind, code, name, created_at, updated_at) VALUES ('" +
                   ids::New() + "', '" + project + "', 'all', 'alle', 'Alle', now(), now()) RETURNING 'ok'"),
            "ok");
  const std::string block = NewBody(project), link = ids::New(), token = "t" + ids::New();
  // As with the office session, the row holds the hash and the URL below carries the token itself.
  // The fallback name stored here is the one the share API must return as displayName.
  ASSERT_EQ(Scalar("INSERT INTO document_block_share (id, block_id, secret_hash, recipient_type, "
                   "display_name_fallback, created_at) VALUES ('" + link + "', '" + block + "', '" +
                   blob::Sha256Hex(token) + "', 'custom', 'Bauherr', now()) RETURNING 'ok'"),
            "ok");
  Daemon d(Config("", "read_only = true\n"), Env());
  ASSERT_TRUE(d.WaitFor("msg=listening")) << d.Log();
  const std::string url = "/share/" + link + "/" + token;
  EXPECT_EQ(Call(port_, "GET", url).status, 200);
  ShareAnswer api = Call(port_, "GET", url + "/api");
  EXPECT_EQ(api.status, 200) << api.body;
  EXPECT_EQ(ShareStr(api.json.Get("displayName")), "Bauherr");
  // Which refusal comes back is left open; the query that follows decides whether anything was
  // written.
  EXPECT_NE(Call(port_, "PUT", url + "/projection", R"({"block":{"kind":"divider"}})").status, 204);
  // "{}" is the block as NewBody stored it, so the divider didn't reach it. The coalesce is needed
  // because joining text with a null gives null; " never" means that opening the page and its API
  // recorded no activity on the link either.
  EXPECT_EQ(Scalar("SELECT block::text || coalesce(last_activity_at::text, ' never') FROM document_block b, "
                   "document_block_share s WHERE b.id = '" + block + "' AND s.id = '" + link + "'"),
            "{} never");
  d.Signal(SIGTERM);
  EXPECT_EQ(d.Wait(), 0) << d.Log();
}

}  // namespace
}  // namespace daze
