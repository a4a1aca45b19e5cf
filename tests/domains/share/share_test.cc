// The public share pages and the preview card on a router in process, over
// a real database: links resolved (and the many ways they do not), the share
// API's answer with the item's context as the recipient may see it, the
// stored projection, and the card's record, cache and render budget; real
// cards printed by the typesetting worker (this binary in worker mode).
#include "domains/share/handler.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <vector>

#include "base/ids/ids.h"
#include "base/json/json.h"
#include "base/logging/logging.h"
#include "config/orgsettings/orgsettings.h"
#include "data/blob/blob.h"
#include "data/dbx/handle.h"
#include "domains/share/card.h"
#include "print/builtins/builtin.h"
#include "services/imageintake/codec.h"
#include "testlib/dbtest.h"

namespace daze::share {
namespace {

using namespace std::chrono_literals;

// Copied out of the recorder, which ends with the call to Serve.
struct Reply {
  int status = 0;
  http::Headers headers;
  std::string body;
};

// Runs one request through the router without a socket. The target may be absolute, as in the card
// tests, which choose the host that way. A target that cannot be parsed fails the test and gives
// status 0.
Reply Serve(const router::Router& r, const std::string& method, const std::string& target, std::string body = "",
            std::vector<std::pair<std::string, std::string>> headers = {}) {
  auto req = http::Request::Make(method, target);
  EXPECT_TRUE(req.ok()) << target;
  if (!req.ok()) return {};
  req->body = http::Body(std::move(body));
  for (const auto& [k, v] : headers) req->headers.Set(k, v);
  http::Recorder rec;
  r.Serve(rec, *req);
  return {rec.response().status, rec.response().headers, rec.response().body};
}

// A missing field or one of another type reads as "<null>", so it shows up in the comparison
// instead of passing as empty text.
std::string Str(const json::Value& v) { return std::string(v.string_or("<null>")); }

// Each test: a fresh database with one project (its "all" and "internal"
// audiences) and one open item whose body is shared with a custom link.
class SharePages : public ::testing::Test {
 protected:
  // The fixture's handler gets no renderer and no public host, since the link tests print no card.
  // The card tests build handlers of their own on the same pool.
  void SetUp() override {
    auto db = dbtest::Migrated();
    ASSERT_TRUE(db.ok()) << db.error().message();
    db_ = std::move(*db);
    auto pool = dbtest::OpenPool(*db_);
    ASSERT_TRUE(pool.ok()) << pool.error().message();
    pool_ = std::move(*pool);
    project = ids::New(), all = ids::New(), internal = ids::New();
    Exec("INSERT INTO project (id, number, name, created_at, updated_at) VALUES ('" + project +
         "', 'P-7', 'Schule Nord', now(), now())");
    Exec("INSERT INTO protocol_audience (id, project_id, kind, code, name, created_at, updated_at) VALUES ('" + all +
         "', '" + project + "', 'all', 'all', 'Alle', now(), now()), ('" + internal + "', '" + project +
         "', 'internal', 'internal', 'Intern', now(), now())");
    handler = Handler::New(*pool_, nullptr, "");
    handler->Register(routes);
  }

  // A failing statement ends only this function, not the test that called it; the printed SQL
  // tells which one it was.
  void Exec(const std::string& sql) {
    auto n = pool_->Exec(Context::Background(), sql);
    ASSERT_TRUE(n.ok()) << n.error().message() << "\n" << sql;
  }
  // The first column of the result as text. An error fails the test and reads as an empty string.
  std::string Scalar(const std::string& sql) {
    dbx::Row row = pool_->QueryRow(Context::Background(), sql, {});
    EXPECT_FALSE(row.Err()) << row.Err().message() << "\n" << sql;
    return row.Err() ? "" : std::string(row.rows().Value(0));
  }

  // An item with the columns given as SQL values and its body block; the
  // block's id.
  std::string NewItem(const std::string& status = "open", const std::string& item_no = "NULL",
                      const std::string& title = "NULL", const std::string& audience = "NULL") {
    // Kept in the fixture for Entry and for later updates. A second call replaces it, so a test
    // with several items must save the earlier id.
    item = ids::New();
    const std::string block = ids::New();
    Exec("INSERT INTO protocol_item (id, project_id, item_no, title, audience_id, status, created_at, updated_at) "
         "VALUES ('" + item + "', '" + project + "', " + item_no + ", " + title + ", " + audience + ", '" + status +
         "', now(), now())");
    // The empty object is the starting content that the projection tests compare with to see that
    // nothing was written.
    Exec("INSERT INTO document_block (id, item_id, sort_order, block, created_at, updated_at) VALUES ('" + block +
         "', '" + item + "', 0, '{}', now(), now())");
    return block;
  }
  // A link of the block: its path "/share/<id>/<token>".
  std::string NewLink(const std::string& block, const std::string& type = "custom",
                      const std::string& company = "NULL", const std::string& fallback = "Bauherr") {
    // Like the item, only the latest link's id is kept.
    link = ids::New();
    // The table holds only the token's SHA-256, so the returned path is the one place where the
    // token itself can be read.
    const std::string token = "t" + ids::New();
    Exec("INSERT INTO document_block_share (id, block_id, secret_hash, recipient_type, company_id, "
         "display_name_fallback, created_at) VALUES ('" + link + "', '" + block + "', '" + blob::Sha256Hex(token) +
         "', '" + type + "', " + company + ", '" + fallback + "', now())");
    return "/share/" + link + "/" + token;
  }
  void SetFirm(const std::string& name) {
    auto stored = orgsettings::UpsertMap(Context::Background(), dbx::Handle(*pool_), {{"org.name", name}});
    ASSERT_TRUE(stored.ok()) << stored.error().message();
  }
  // A protocol of a new series with the issue date (SQL value) holding an
  // entry of the item with the audience (SQL value); the entry's id.
  std::string Entry(const std::string& series_title, const std::string& issue_date, const std::string& audience,
                    int sequence) {
    // Each call makes a complete chain of series, document, protocol and entry. The entry hangs on
    // the fixture's current item, so NewItem has to come first.
    const std::string series = ids::New(), doc = ids::New(), protocol = ids::New(), entry = ids::New();
    Exec("INSERT INTO protocol_series (id, project_id, title, created_at, updated_at) VALUES ('" + series + "', '" +
         project + "', '" + series_title + "', now(), now())");
    Exec("INSERT INTO document (id, doc_type, subject, subject_extra_enabled, language, revision, created_at, "
         "updated_at) VALUES ('" + doc + "', 'protocol', 'S', false, 'de', 0, now(), now())");
    Exec("INSERT INTO protocol (id, document_id, series_id, sequence_no, issue_date, created_at, updated_at) VALUES ('" +
         protocol + "', '" + doc + "', '" + series + "', " + std::to_string(sequence) + ", " + issue_date +
         ", now(), now())");
    Exec("INSERT INTO protocol_entry (id, item_id, protocol_id, audience_id, created_at) VALUES ('" + entry + "', '" +
         item + "', '" + protocol + "', " + audience + ", now())");
    return entry;
  }

  // Members are destroyed in reverse order: the handler goes before the pool it was built on, and
  // the pool before its database.
  std::unique_ptr<pgtest::Database> db_;
  std::unique_ptr<dbx::Pool> pool_;
  router::Router routes;
  std::unique_ptr<Handler> handler;
  std::string project, all, internal, item, link;
};

// Holds for pages, API answers and refusals alike, and is checked on each of them.
void ExpectPublicHeaders(const Reply& r, const std::string& what) {
  EXPECT_EQ(r.headers.Get("Cache-Control"), "no-store") << what;
  // The link's token is part of the path, and a Referer header would carry it to other sites.
  EXPECT_EQ(r.headers.Get("Referrer-Policy"), "no-referrer") << what;
  EXPECT_EQ(r.headers.Get("X-Content-Type-Options"), "nosniff") << what;
}

TEST_F(SharePages, EveryUnresolvedLinkAnswersTheSame404) {
  // Stays valid throughout; the wrong secret and the wrong ids below are derived from it.
  const std::string live = NewLink(NewItem());
  const std::string token = live.substr(live.rfind('/') + 1);
  const std::string revoked = NewLink(NewItem());
  // The link member now names the link just made, the one in revoked.
  Exec("UPDATE document_block_share SET revoked_at = now() WHERE id = '" + link + "'");
  const std::string done = NewLink(NewItem("done"));
  const std::string info = NewLink(NewItem("info"));
  // Only the internal audience sees this item; a custom recipient does not.
  const std::string hidden = NewLink(NewItem("open", "NULL", "NULL", "'" + internal + "'"));
  const std::string links[] = {
      live.substr(0, live.rfind('/') + 1) + "x" + token,  // wrong secret
      "/share/" + ids::New() + "/" + token,                // unknown link
      "/share/not-a-uuid/" + token,
      revoked, done, info, hidden,
  };
  for (const std::string& path : links) {
    // The page, the API and the projection each resolve the link, so every bad link is tried on
    // all three.
    for (const auto& [method, suffix] : std::vector<std::pair<std::string, std::string>>{
             {"GET", ""}, {"GET", "/api"}, {"PUT", "/projection"}}) {
      // The PUT carries a valid block, which leaves the link as the only reason to refuse it.
      Reply r = Serve(routes, method, path + suffix, method == "PUT" ? R"({"block":{"kind":"divider"}})" : "");
      EXPECT_EQ(r.status, 404) << method << " " << path + suffix;
      // One text for all reasons, so the answer does not tell a revoked link from one that never
      // existed.
      EXPECT_EQ(r.body, "404 page not found\n") << path + suffix;
      EXPECT_EQ(r.headers.Get("Content-Type"), "text/plain; charset=utf-8");
      ExpectPublicHeaders(r, path + suffix);
    }
  }
  // The same link works while it is live, and its page is the web
  // application's, under the page's own policy.
  Reply page = Serve(routes, "GET", live);
  EXPECT_EQ(page.status, 200);
  EXPECT_NE(page.body.find("<html"), std::string::npos) << page.body.substr(0, 200);
  ExpectPublicHeaders(page, "page");
  EXPECT_EQ(page.headers.Get("Content-Security-Policy"),
            "default-src 'self'; connect-src 'self' ws: wss:; img-src 'self' data:; style-src 'self' 'unsafe-inline'");
  // Asked after all the refusals above, which shows that they did not use up or block the valid
  // link.
  EXPECT_EQ(Serve(routes, "GET", live + "/api").status, 200);
}

TEST_F(SharePages, ShareAPIAnswersATokenAndTheItemsContext) {
  SetFirm("  Statik & Berger ");
  Exec("INSERT INTO lookup_value (id, group_code, name) VALUES ('estrich', 'trade', 'Estrichleger')");
  const std::string block = NewItem("ongoing", "'3.1'", "'Estrich <EG>'");
  // The answer names the trade by the lookup value's name, Estrichleger, not by this id.
  Exec("UPDATE protocol_item SET section_role_id = 'estrich' WHERE id = '" + item + "'");
  Entry("Altere Reihe", "'2026-03-01'", "NULL", 1);
  // The latest by issue date, not by sequence number: the undated protocol below has the higher
  // number 3 and still loses.
  const std::string latest = Entry("Baubesprechung", "'2026-04-02'", "NULL", 2);
  // A protocol without date counts as older than every dated one.
  Entry("Ohne Datum", "NULL", "NULL", 3);
  // Inserted against their sort order, so the answer has to sort them. Only the mode action yields
  // isAction true, and a missing due date leaves dueDate out altogether.
  Exec("INSERT INTO protocol_entry_responsible (id, entry_id, sort_order, mode, due_date, name) VALUES ('" +
       ids::New() + "', '" + latest + "', 1, 'informed', NULL, 'Planer'), ('" + ids::New() + "', '" + latest +
       "', 0, 'action', '2026-05-01', 'Estrich GmbH')");
  const std::string path = NewLink(block);

  Reply r = Serve(routes, "GET", path + "/api");
  ASSERT_EQ(r.status, 200) << r.body;
  ExpectPublicHeaders(r, "api");
  EXPECT_EQ(r.headers.Get("Content-Type"), "application/json");
  auto v = json::Parse(r.body);
  ASSERT_TRUE(v.ok()) << r.body;
  // These two differ on each run. They are read from the answer and put back into the expected
  // text, so that the whole body can be compared, including the order of its keys.
  const std::string token = Str(v->Get("token")), expires = Str(v->Get("expiresAt"));
  EXPECT_EQ(r.body,
            R"({"displayName":"Bauherr","expiresAt":")" + expires +
                R"(","firmName":"Statik \u0026 Berger","heading":"3.1 Estrich \u003cEG\u003e","item":{)"
                R"("projectNumber":"P-7","projectName":"Schule Nord","seriesTitle":"Baubesprechung","itemNo":"3.1",)"
                R"("title":"Estrich \u003cEG\u003e","status":"ongoing","trade":"Estrichleger","lastMeeting":"2026-04-02",)"
                R"("responsibles":[{"name":"Estrich GmbH","isAction":true,"dueDate":"2026-05-01"},)"
                R"({"name":"Planer","isAction":false}]},"room":")" +
                block + R"(","token":")" + token + "\"}\n");
  // The token admits the recipient as a guest of this link for ten minutes.
  EXPECT_EQ(Scalar("SELECT block_id::text || ' ' || share_id::text || ' ' || display_name || ' ' || "
                   "(employee_id IS NULL) FROM document_collaboration_session WHERE token_hash = '" +
                   blob::Sha256Hex(token) + "'"),
            block + " " + link + " Bauherr true");
  auto at = ParseRFC3339(expires);
  // Must hold before the value is read below.
  ASSERT_TRUE(at.has_value()) << expires;
  EXPECT_GT(*at, Now() + 9min);
  // The clock is read after the answer was made, so a life of ten minutes cannot come out longer
  // than this. The lower bound leaves a minute for a slow run.
  EXPECT_LE(*at, Now() + 10min);
}

TEST_F(SharePages, TheContextShowsOnlyWhatTheRecipientSees) {
  // No firm name: the product's. An item without number or title is
  // headed by its block's title.
  const std::string block = NewItem();
  // The only heading left, as the item has neither number nor title.
  Exec("UPDATE document_block SET title = 'Abschnitt' WHERE id = '" + block + "'");
  const std::string company = ids::New(), addressee = ids::New();
  // The company row refers to the addressee, so that row is inserted first.
  Exec("INSERT INTO addressee (id, name, created_at, updated_at) VALUES ('" + addressee + "', '', now(), now())");
  Exec("INSERT INTO company (id, addressee_id, created_at, updated_at) VALUES ('" + company + "', '" + addressee +
       "', now(), now())");
  const std::string path = NewLink(block, "company", "'" + company + "'", "Dach GmbH");
  // Checks the fields around the item on every call and returns only the item, encoded again, for
  // comparing.
  auto item_of = [&] {
    Reply r = Serve(routes, "GET", path + "/api");
    EXPECT_EQ(r.status, 200) << r.body;
    auto v = json::Parse(r.body);
    EXPECT_TRUE(v.ok()) << r.body;
    EXPECT_EQ(Str(v->Get("displayName")), "Dach GmbH");
    EXPECT_EQ(Str(v->Get("firmName")), "nuv");
    EXPECT_EQ(Str(v->Get("heading")), "Abschnitt");
    return json::Encode(v->Get("item")).value();
  };
  // Without any entry.
  EXPECT_EQ(item_of(), R"({"projectNumber":"P-7","projectName":"Schule Nord","status":"open"})");
  // The latest entry is for the office only: nothing of it shows.
  Entry("Sichtbar", "'2026-01-01'", "NULL", 1);
  // Newer than the visible entry, and it hides that one too: the answer does not fall back to the
  // series Sichtbar but stays as it was without any entry.
  const std::string hidden = Entry("Intern", "'2026-02-01'", "'" + internal + "'", 2);
  // A name inside the hidden entry, which must not appear among the responsibles either.
  Exec("INSERT INTO protocol_entry_responsible (id, entry_id, sort_order, name) VALUES ('" + ids::New() + "', '" +
       hidden + "', 0, 'Geheim')");
  EXPECT_EQ(item_of(), R"({"projectNumber":"P-7","projectName":"Schule Nord","status":"open"})");
}

TEST_F(SharePages, AFailedMintAnswers500) {
  // A second pool on the same database. Closing it makes only the minting of the token fail, while
  // the link is still resolved through the fixture's pool.
  auto other = dbtest::OpenPool(*db_);
  ASSERT_TRUE(other.ok());
  auto collab = collab::Server::New(**other);
  (*other)->Close();
  // The handler gets a bare pointer; the collaboration server stays owned by this test and
  // outlives it.
  auto broken = Handler::New(*pool_, nullptr, "", collab.get());
  router::Router r;
  broken->Register(r);
  const std::string path = NewLink(NewItem());
  Reply answer = Serve(r, "GET", path + "/api");
  EXPECT_EQ(answer.status, 500);
  EXPECT_EQ(answer.body, "collaboration unavailable\n");
  ExpectPublicHeaders(answer, "mint");
}

// A body that is too large or is no JSON object is an invalid body; an object whose block is
// missing or is not itself an object is an invalid projection. Only an accepted one may change the
// block and the link's last activity.
TEST_F(SharePages, TheProjectionIsStoredAndTouchesTheLink) {
  const std::string block = NewItem();
  const std::string path = NewLink(block);
  // Built after NewLink, because it takes in the id of the link just made.
  const std::string activity = "SELECT coalesce(last_activity_at::text, 'never') FROM document_block_share WHERE id = '" +
                               link + "'";
  struct Case {
    std::string body;
    std::string want;
  };
  // The first body is well-formed JSON, 12 characters over the limit with its wrapping. Its block
  // is a string, which alone would give "invalid projection", so "invalid body" shows that the
  // size was checked first.
  const Case refused[] = {
      {"{\"block\":\"" + std::string(kProjectionLimit, 'x') + "\"}", "400 invalid body\n"},
      {"not json", "400 invalid body\n"},
      {"[1]", "400 invalid body\n"},
      {R"({"block":null})", "400 invalid projection\n"},
      {R"({"other":1})", "400 invalid projection\n"},
      {R"({"block":5})", "400 invalid projection\n"},
  };
  for (const Case& c : refused) {
    Reply r = Serve(routes, "PUT", path + "/projection", c.body);
    // The oversized body is cut in the message to keep a failure readable.
    EXPECT_EQ(std::to_string(r.status) + " " + r.body, c.want) << c.body.substr(0, 40);
  }
  // None of the refusals counted as activity or touched the block.
  EXPECT_EQ(Scalar(activity), "never");
  EXPECT_EQ(Scalar("SELECT block::text FROM document_block WHERE id = '" + block + "'"), "{}");

  Reply stored = Serve(routes, "PUT", path + "/projection", R"({"block":{"kind":"text","text":[{"text":"Neu"}]}})");
  EXPECT_EQ(stored.status, 204) << stored.body;
  EXPECT_EQ(stored.body, "");
  ExpectPublicHeaders(stored, "projection");
  EXPECT_NE(Scalar(activity), "never");
  EXPECT_NE(Scalar("SELECT block::text FROM document_block WHERE id = '" + block + "'").find("Neu"), std::string::npos);
  // Stored by the guest: no employee edited it.
  EXPECT_EQ(Scalar("SELECT updated_by_id IS NULL FROM document_block WHERE id = '" + block + "'"), "t");
}

TEST_F(SharePages, AReadOnlyInstanceMountsNoProjection) {
  // A router of its own, since the fixture's already has the projection route.
  router::Router r;
  auto ro = Handler::New(*pool_, nullptr, "");
  ro->RegisterReadOnly(r);
  const std::string block = NewItem();
  const std::string path = NewLink(block);
  EXPECT_EQ(Serve(r, "GET", path).status, 200);
  EXPECT_EQ(Serve(r, "GET", path + "/api").status, 200);
  // Only the success status is ruled out; the unchanged block below is the real proof that nothing
  // was stored.
  EXPECT_NE(Serve(r, "PUT", path + "/projection", R"({"block":{"kind":"divider"}})").status, 204);
  EXPECT_EQ(Scalar("SELECT block::text FROM document_block WHERE id = '" + block + "'"), "{}");
}

// --- The card ---

TEST(Card, NamesAreCutAndSized) {
  // With the ellipsis this makes 50 characters, the longest name a card prints.
  const std::string a49(49, 'a');
  struct Case {
    std::string name;
    std::string printed;
    std::string flags;  // branded, short, medium, long as 0/1
  };
  // Once trimmed, up to 14 characters are short, 15 to 24 medium, 25 to 36 long, and longer names
  // get no size flag. An empty name and the product's own, in either case, are not branded.
  // Trimming comes before the cut: the 48 a's and three umlauts are 51 characters without their
  // blanks, so the first umlaut is kept as the 49th and the ellipsis follows.
  const Case cases[] = {
      {std::string(50, 'a'), std::string(50, 'a'), "1000"},
      {std::string(51, 'a'), a49 + "\u2026", "1000"},
      // Blanks before the cut are dropped; characters are code points.
      {std::string(47, 'a') + "  bcd", std::string(47, 'a') + "\u2026", "1000"},
      {"  " + std::string(48, 'a') + "\u00e4\u00e4\u00e4  ", std::string(48, 'a') + "\u00e4\u2026", "1000"},
      {std::string(14, 'x'), std::string(14, 'x'), "1100"},
      {std::string(15, 'x'), std::string(15, 'x'), "1010"},
      {std::string(24, 'x'), std::string(24, 'x'), "1010"},
      {std::string(25, 'x'), std::string(25, 'x'), "1001"},
      {std::string(36, 'x'), std::string(36, 'x'), "1001"},
      {std::string(37, 'x'), std::string(37, 'x'), "1000"},
      {std::string(14, 'x') + "\u00fc", std::string(14, 'x') + "\u00fc", "1010"},
      {"", "", "0100"},
      {" NUV ", "NUV", "0100"},
      {"nuv", "nuv", "0100"},
  };
  for (const Case& c : cases) {
    builtins::Card got = card(c.name, "share.example");
    EXPECT_EQ(got.Name.V, c.printed) << c.name;
    EXPECT_EQ(got.Tagline.V, "share.example");
    // Joined into one string so that a mismatch shows all four flags at once.
    const std::string flags = std::string(got.Branded.V ? "1" : "0") + (got.ShortName.V ? "1" : "0") +
                              (got.MediumName.V ? "1" : "0") + (got.LongName.V ? "1" : "0");
    EXPECT_EQ(flags, c.flags) << c.name;
  }
  EXPECT_EQ(truncate("abc", 3), "abc");
  // The limit includes the ellipsis: 3 leaves room for two letters.
  EXPECT_EQ(truncate("abcd", 3), "ab\u2026");
}

// A renderer that counts its prints, and a clock the test moves.
struct FakeRenderer {
  // Goes up once per real print, so an unchanged count means that the card came from the cache.
  std::atomic<int> prints{0};
  cardRenderer Renderer() {
    // Captures this object, so the fake has to be declared before the handler that uses it.
    return [this](const Context&, const printer::Job&) -> Result<std::string> {
      prints++;
      // Nine bytes, the Content-Length the test expects.
      return std::string("\x89PNG fake");
    };
  }
};
struct ManualClock {
  // Guards the time between the handler reading it and the test moving it.
  std::mutex mu;
  std::chrono::system_clock::time_point now = std::chrono::system_clock::now();
  // The returned function reads the time at each call, so Advance also works on a handler that is
  // already built.
  ratelimit::Clock Clock() {
    return [this] {
      std::lock_guard lock(mu);
      return now;
    };
  }
  void Advance(std::chrono::seconds d) {
    std::lock_guard lock(mu);
    now += d;
  }
};

TEST_F(SharePages, CardsAreCachedAndRendersBudgeted) {
  FakeRenderer fake;
  ManualClock clock;
  auto h = Handler::New(*pool_, fake.Renderer(), "", nullptr, clock.Clock());
  router::Router r;
  h->RegisterReadOnly(r);
  // With no public host configured, the request's host becomes the tagline, so each new host needs
  // a new card.
  auto get = [&](const std::string& host, std::vector<std::pair<std::string, std::string>> headers = {}) {
    return Serve(r, "GET", "http://" + host + "/og-preview.png", "", std::move(headers));
  };
  // The clock stands still, so these five prints use up the budget with nothing coming back.
  for (int i = 0; i < 5; i++) {
    Reply ok = get("host" + std::to_string(i));
    EXPECT_EQ(ok.status, 200);
    EXPECT_EQ(ok.headers.Get("Content-Type"), "image/png");
    EXPECT_EQ(ok.headers.Get("Cache-Control"), "public, max-age=300");
    EXPECT_EQ(ok.headers.Get("Content-Length"), "9");
    EXPECT_EQ(ok.body, "\x89PNG fake");
  }
  // A sixth new card at the same instant is refused, and the renderer is not called for it.
  Reply refused = get("host5");
  EXPECT_EQ(refused.status, 429);
  EXPECT_EQ(refused.body, "preview unavailable\n");
  EXPECT_GE(std::stoi(std::string(refused.headers.Get("Retry-After"))), 1);
  // A cached card is answered even while the budget is spent.
  EXPECT_EQ(get("host0").status, 200);  // cached
  // A forwarded host is not the tagline: no new card.
  EXPECT_EQ(get("host0", {{"X-Forwarded-Host", "evil.example"}}).status, 200);
  EXPECT_EQ(fake.prints.load(), 5);

  // Ten seconds free the budget for at least one more print, so the host refused before now gets
  // its card.
  clock.Advance(10s);
  EXPECT_EQ(get("host5").status, 200);
  EXPECT_EQ(fake.prints.load(), 6);

  // 64 cards fill the cache; the 65th empties it and stays alone.
  for (int i = 6; i < 64; i++) {
    // Each new host costs a print, and the step forward pays for it.
    clock.Advance(10s);
    ASSERT_EQ(get("host" + std::to_string(i)).status, 200) << i;
  }
  // Hosts 0 to 5 and 6 to 63 have been printed once each, 6 + 58 = 64.
  EXPECT_EQ(fake.prints.load(), 64);
  EXPECT_EQ(get("host63").status, 200);
  EXPECT_EQ(fake.prints.load(), 64);
  // Without this step the 65th card could be refused for the budget, which would hide what the
  // cache does.
  clock.Advance(10s);
  EXPECT_EQ(get("host64").status, 200);
  EXPECT_EQ(fake.prints.load(), 65);
  EXPECT_EQ(get("host64").status, 200);
  EXPECT_EQ(fake.prints.load(), 65);
  clock.Advance(10s);
  // One of the first cards, printed again because host64 emptied the cache: 66 prints.
  EXPECT_EQ(get("host0").status, 200);
  EXPECT_EQ(fake.prints.load(), 66);
}

TEST_F(SharePages, AConfiguredPublicHostIsTheTagline) {
  FakeRenderer fake;
  // The blanks are part of the test setup. Both hosts below share one card, because the tagline no
  // longer depends on the request.
  auto h = Handler::New(*pool_, fake.Renderer(), " share.example ", nullptr);
  router::Router r;
  h->RegisterReadOnly(r);
  for (const std::string host : {"a.example", "b.example"}) {
    EXPECT_EQ(Serve(r, "GET", "http://" + host + "/og-preview.png").status, 200);
  }
  EXPECT_EQ(fake.prints.load(), 1);
  // The name is read for each request and is part of what a cached card is found by.
  SetFirm("Statik Berger");  // a new name is a new card
  EXPECT_EQ(Serve(r, "GET", "http://a.example/og-preview.png").status, 200);
  EXPECT_EQ(fake.prints.load(), 2);
}

TEST_F(SharePages, CardsArePrintedByTheTemplateEngine) {
  // The printer is handed the mark's SVG under its hash.
  const printer::Printer with_mark(nullptr, {{builtins::MarkSHA(), std::string(builtins::MarkSVG())}});
  auto h = Handler::New(*pool_, PrinterRenderer(with_mark), "share.example", nullptr);
  // One branded name of 33 characters, which falls into the long size, and the unbranded one.
  for (const std::string name : {"Statik Berger Ziviltechniker GmbH", "nuv"}) {
    // Called directly, so neither the cache nor the budget is involved.
    auto png = h->renderCard(Context::Background(), name, "share.example");
    ASSERT_TRUE(png.ok()) << png.error().message();
    // Only the size is taken from the image, not its look: both variants must fill 1200 by 630.
    auto size = imageintake::ReadHeader(imageintake::Format::PNG, *png);
    ASSERT_TRUE(size.ok()) << size.error().message();
    EXPECT_EQ(std::to_string(size->width) + "x" + std::to_string(size->height), "1200x630") << name;
  }

  // A printer without the product mark cannot print a card: 500, logged.
  const printer::Printer without_mark(nullptr, {});
  auto broken = Handler::New(*pool_, PrinterRenderer(without_mark), "share.example", nullptr);
  router::Router r;
  broken->RegisterReadOnly(r);
  SetFirm("Statik Berger");
  std::vector<std::string> lines;
  // The writer holds a reference to the local lines, so it must not stay installed after this
  // test.
  logging::SetWriter([&](std::string_view line) { lines.emplace_back(line); });
  Reply failed = Serve(r, "GET", "/og-preview.png");
  // Taken out before any check, because a failing ASSERT below would return at once and leave the
  // writer pointing at a vector that is gone.
  logging::SetWriter(nullptr);
  EXPECT_EQ(failed.status, 500);
  // The same text as for a spent budget; only the status tells the two apart.
  EXPECT_EQ(failed.body, "preview unavailable\n");
  // Exactly one line for the failure, and it must exist before it is read below.
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("level=ERROR"), std::string::npos) << lines[0];
  EXPECT_NE(lines[0].find("msg=\"share: render card\""), std::string::npos) << lines[0];
}

}  // namespace
}  // namespace daze::share
