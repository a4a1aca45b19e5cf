// The collaboration server on a real HTTP server and database: admission
// over raw handshakes, and browsers' providers (yjs, y-websocket over ws,
// tests/js/collabclient.mjs) editing, converging and reopening rooms.
#include "domains/collab/room.h"
#include "domains/collab/server.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <future>
#include <set>

#include "base/core/text.h"
#include "base/json/json.h"
#include "domains/documents/access.h"
#include "domains/documents/doccore/document_block.h"
#include "domains/mailing/mailstore/fixture.h"
#include "domains/protocols/protocols.h"
#include "engines/yjs/yjs.h"
#include "net/httpserver/server.h"
#include "net/router/router.h"
#include "testlib/collabclient.h"
#include "testlib/kinds.h"
#include "testlib/wsclient.h"

namespace daze::collab {
namespace {

using namespace std::chrono_literals;
using collabtest::Str;
using commtest::Doc;

using Socket = wstest::Client;

// Waits until `cond` holds or a minute passes; the bound only ends a stuck
// test.
template <class F>
bool Eventually(F cond) {
  const auto until = std::chrono::steady_clock::now() + 60s;
  while (std::chrono::steady_clock::now() < until) {
    if (cond()) return true;
    std::this_thread::sleep_for(20ms);
  }
  return cond();
}

// Limits low enough to reach in a test, over the parts the server is built
// with: a shared item's room admits the guests its audience holds, rooms
// lock documents and keep a block's state in its row, and document rooms ask
// the registered kinds (an invoice's figures are restricted).
Options Quick() {
  Options o;
  o.awareness_expiry = 1500ms;
  o.block_store = doccore::CollabBlockStore();
  o.item_guests = protocols::ItemGuests();
  o.room_kinds = documents::RoomKinds();
  return o;
}

class CollabServerTest : public commtest::CommTest {
 protected:
  void SetUp() override {
    CommTest::SetUp();
    // The document kinds the document rooms ask about.
    testkinds::Register();
    employee_ = NewEmployee("Eva", "Berg");
  }
  void TearDown() override { Stop(); }

  void Start(Options o = Quick()) {
    srv_ = Server::New(*pool_, o);
    router_ = std::make_unique<router::Router>();
    router_->MustHandle("GET /collab/{room}", srv_->Handler());
    router_->MustHandle("GET /collab/", srv_->Handler());
    router_->MustHandle("POST /close/{room}", [this](http::ResponseWriter& w, http::Request& req) {
      srv_->CloseRoom({.BlockID = std::string(req.PathValue("room"))});
      w.WriteHeader(204);
    });
    auto s = httpserver::Server::Listen({.listen = {"127.0.0.1:0"}}, router_->AsHandler());
    ASSERT_TRUE(s.ok()) << s.error().message();
    http_ = std::move(*s);
    http_->Start();
    const std::string addr = http_->Addresses().front();
    port_ = std::atoi(addr.substr(addr.rfind(':') + 1).c_str());
  }
  // Shuts down as the daemon does: the rooms first.
  void Stop() {
    if (!srv_) return;
    auto [ctx, cancel] = WithTimeout(Context::Background(), 30s);
    EXPECT_FALSE(srv_->Shutdown(ctx));
    EXPECT_FALSE(http_->Shutdown(ctx));
    cancel();
    http_.reset();
    srv_.reset();
  }

  std::string Token(const Grant& g) {
    auto m = srv_->Mint(ctx_, g);
    EXPECT_TRUE(m.ok()) << m.error().message();
    return m.ok() ? m->Token : "";
  }
  std::string BlockToken(const std::string& block, const std::string& employee) {
    return Token({.room = {.BlockID = block}, .DisplayName = "Eva", .EmployeeID = employee});
  }
  std::string Target(const std::string& room, const std::string& token) {
    return "/collab/" + room + "?token=" + token;
  }
  std::string Answer(const std::string& room, const std::string& token) {
    return Socket(port_, Target(room, token)).Answer();
  }

  json::Value Node(const std::string& scenario, const json::Value& args) {
    return collabtest::RunClient(port_, scenario, args);
  }

  int64_t Logged(const std::string& block) {
    return std::stoll(Scalar("SELECT count(*) FROM document_block_update WHERE block_id = '" + block + "'"));
  }

  std::string employee_;
  std::unique_ptr<Server> srv_;
  std::unique_ptr<router::Router> router_;
  std::unique_ptr<httpserver::Server> http_;
  int port_ = 0;
};

TEST_F(CollabServerTest, MintStoresOnlyTheHashOfATenMinuteToken) {
  Start();
  const std::string block = NewItemBlock(NewItem("open"));
  Exec("INSERT INTO document_collaboration_session (token_hash, block_id, display_name, expires_at, created_at) "
       "VALUES ('old', '" + block + "', 'x', now() - interval '1 second', now() - interval '11 minutes')");
  const std::string token = Token({.room = {.BlockID = block},
                                   .DisplayName = "Gast",
                                   .EmployeeID = "00000000-0000-0000-0000-000000000000"});
  ASSERT_EQ(token.size(), 43u);
  EXPECT_EQ(token.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
            std::string::npos);
  // PostgreSQL's own SHA-256 of the token's text is what is stored.
  EXPECT_EQ(Scalar("SELECT bool_and(token_hash = encode(sha256('" + token + "'::bytea), 'hex') "
                   "AND employee_id IS NULL AND share_id IS NULL AND document_id IS NULL AND display_name = 'Gast' "
                   "AND expires_at - created_at = interval '10 minutes')::text FROM document_collaboration_session"),
            "true");
  EXPECT_EQ(HashToken(token), Scalar("SELECT token_hash FROM document_collaboration_session"));

  Doc doc = NewProtocol();
  Token({.room = {.DocumentID = doc.document_id}, .DisplayName = "Eva", .EmployeeID = employee_});
  EXPECT_EQ(Scalar("SELECT count(*) FROM document_collaboration_session WHERE document_id = '" + doc.document_id +
                   "' AND block_id IS NULL AND employee_id = '" + employee_ + "'"),
            "1");
}

// Many blocks' tokens at once (a list of a document's blocks): one session a
// block, each the hash of its own token, after one sweep of the sessions
// expired at or before now; a session still valid by a microsecond stays; a
// mint that cannot store one stores none.
TEST_F(CollabServerTest, MintBlocksStoresOneSessionABlockAfterOneSweep) {
  Start();
  const std::string a = NewItemBlock(NewItem("open")), b = NewItemBlock(NewItem("open")),
                    c = NewItemBlock(NewItem("done"));
  auto session = [&](const std::string& hash, const std::string& block, const SysTime& expires) {
    Exec("INSERT INTO document_collaboration_session (token_hash, block_id, display_name, expires_at, created_at) "
         "VALUES ('" + hash + "', '" + block + "', 'x', '" + FormatRFC3339Nano(expires) + "', '" +
         FormatRFC3339Nano(expires - 10min) + "')");
  };
  session("at-now", a, commtest::At(1000));
  session("before", b, commtest::At(999, 999999));
  session("valid", c, commtest::At(1000, 1));
  struct ClockReset {
    ~ClockReset() { SetClock(nullptr); }
  } reset;
  SetClock([] { return commtest::At(1000); });

  auto minted = srv_->MintBlocks(ctx_, {a, b, c}, "Eva", employee_);
  ASSERT_TRUE(minted.ok()) << minted.error().message();
  ASSERT_EQ(minted->size(), 3u);
  EXPECT_EQ(Scalar("SELECT string_agg(token_hash, ',' ORDER BY token_hash) FROM document_collaboration_session "
                   "WHERE display_name = 'x'"),
            "valid");
  const std::vector<std::string> blocks = {a, b, c};
  std::set<std::string> tokens;
  for (size_t i = 0; i < blocks.size(); ++i) {
    const Minted& m = (*minted)[i];
    EXPECT_EQ(m.Token.size(), 43u);
    tokens.insert(m.Token);
    EXPECT_EQ(m.ExpiresAt, commtest::At(1600));
    EXPECT_EQ(Scalar("SELECT block_id::text || ' ' || display_name || ' ' || coalesce(employee_id::text, '-') || ' ' "
                     "|| (document_id IS NULL AND share_id IS NULL)::text || ' ' || "
                     "(expires_at - created_at)::text || ' ' || (created_at = '" +
                     FormatRFC3339Nano(commtest::At(1000)) + "')::text FROM document_collaboration_session "
                     "WHERE token_hash = '" + HashToken(m.Token) + "'"),
              blocks[i] + " Eva " + employee_ + " true 00:10:00 true");
  }
  EXPECT_EQ(tokens.size(), 3u);

  // The synthetic administrator's nil id is stored as none; no blocks, no
  // statement and nothing stored.
  auto nil = srv_->MintBlocks(ctx_, {a}, "Editor", "00000000-0000-0000-0000-000000000000");
  ASSERT_TRUE(nil.ok()) << nil.error().message();
  EXPECT_EQ(Scalar("SELECT coalesce(employee_id::text, 'null') FROM document_collaboration_session WHERE token_hash "
                   "= '" + HashToken(nil->front().Token) + "'"),
            "null");
  auto none = srv_->MintBlocks(ctx_, {}, "Eva", employee_);
  ASSERT_TRUE(none.ok());
  EXPECT_TRUE(none->empty());
  EXPECT_EQ(Scalar("SELECT count(*) FROM document_collaboration_session"), "5");

  // A block that is gone fails the whole mint.
  auto failed = srv_->MintBlocks(ctx_, {a, ids::New(), b}, "Eva", employee_);
  EXPECT_FALSE(failed.ok());
  EXPECT_EQ(Scalar("SELECT count(*) FROM document_collaboration_session"), "5");
}

TEST_F(CollabServerTest, AdmissionRefusesBeforeTheUpgrade) {
  Start();
  const std::string project = Project();
  const std::string all = ids::New(), internal = ids::New();
  Exec("INSERT INTO protocol_audience (id, project_id, kind, code, name, created_at, updated_at) VALUES ('" + all +
       "', '" + project + "', 'all', 'all', 'Alle', now(), now()), ('" + internal + "', '" + project +
       "', 'internal', 'intern', 'Intern', now(), now())");
  const std::string item = NewItem("open"), block = NewItemBlock(item);
  const std::string emp = BlockToken(block, employee_);

  // Guests: one through a live share, one through a revoked one.
  auto share = [&](const std::string& b) {
    std::string id = ids::New();
    Exec("INSERT INTO document_block_share (id, block_id, secret_hash, recipient_type, company_id, "
         "display_name_fallback, created_at, secret) VALUES ('" + id + "', '" + b + "', 'sh-" + id + "', 'company', '" +
         NewCompany("Bau GmbH", std::nullopt) + "', 'Bau', now(), 's')");
    return id;
  };
  const std::string guestItem = NewItem("open"), guestBlock = NewItemBlock(guestItem);
  const std::string live = share(guestBlock), revoked = share(guestBlock);
  const std::string guest = Token({.room = {.BlockID = guestBlock}, .DisplayName = "Bau", .ShareID = live});
  const std::string gone = Token({.room = {.BlockID = guestBlock}, .DisplayName = "Bau", .ShareID = revoked});
  Exec("UPDATE document_block_share SET revoked_at = now(), secret = NULL WHERE id = '" + revoked + "'");
  EXPECT_EQ(Answer(guestBlock, guest), "101");
  EXPECT_EQ(Answer(guestBlock, gone), "401|unauthorized");
  // The item's audience narrowed to the office: the guest is out.
  Exec("UPDATE protocol_item SET audience_id = '" + internal + "' WHERE id = '" + guestItem + "'");
  EXPECT_EQ(Answer(guestBlock, guest), "401|unauthorized");

  const std::string expired = BlockToken(block, employee_);
  Exec("UPDATE document_collaboration_session SET expires_at = now() - interval '1 second' WHERE token_hash = '" +
       HashToken(expired) + "'");
  const std::string doneBlock = NewItemBlock(NewItem("done"));
  const std::string done = BlockToken(doneBlock, employee_);

  // Document rooms: a protocol for anybody active, an invoice for finance
  // readers and the project's manager.
  Doc protocol = NewProtocol(), invoice = NewInvoice(), issued = NewProtocol();
  const std::string clerk = NewEmployee("Kurt", "Klein"), finance = NewEmployee("Fritz", "Geld");
  const std::string manager = NewEmployee("Mara", "Chef");
  Exec("UPDATE employee SET claims = '{finance:read}' WHERE id = '" + finance + "'");
  auto docToken = [&](const Doc& d, const std::string& who) {
    return Token({.room = {.DocumentID = d.document_id}, .DisplayName = "x", .EmployeeID = who});
  };
  const std::string issuedToken = docToken(issued, clerk);
  Exec("UPDATE protocol SET status = 'issued' WHERE id = '" + issued.owner_id + "'");
  const std::string invoiceManager = docToken(invoice, manager);
  Exec("UPDATE project SET manager_id = '" + manager + "' WHERE id = '" + project + "'");

  struct Case {
    const char* what;
    std::string target;
    std::string want;
  } cases[] = {
      {"employee", Target(block, emp), "101"},
      {"no token", "/collab/" + block, "401|unauthorized"},
      {"empty room", "/collab/?token=" + emp, "401|unauthorized"},
      {"empty token", Target(block, ""), "401|unauthorized"},
      {"unknown token", Target(block, (emp[0] == 'x' ? "y" : "x") + emp.substr(1)), "401|unauthorized"},
      {"token of another block", Target(NewItemBlock(NewItem("open")), emp), "401|unauthorized"},
      {"room is no id (a database error)", Target("not-a-block", emp), "401|unauthorized"},
      {"expired, row still there", Target(block, expired), "401|unauthorized"},
      {"done item outside an open protocol", Target(doneBlock, done), "401|unauthorized"},
      {"protocol document", Target("doc:" + protocol.document_id, docToken(protocol, clerk)), "101"},
      {"document no longer open", Target("doc:" + issued.document_id, issuedToken), "401|unauthorized"},
      {"invoice, clerk", Target("doc:" + invoice.document_id, docToken(invoice, clerk)), "401|unauthorized"},
      {"invoice, finance reader", Target("doc:" + invoice.document_id, docToken(invoice, finance)), "101"},
      {"invoice, project manager", Target("doc:" + invoice.document_id, invoiceManager), "101"},
      {"document token for a block", Target(block, docToken(protocol, clerk)), "401|unauthorized"},
      {"block token for a document", Target("doc:" + protocol.document_id, emp), "401|unauthorized"},
  };
  for (const auto& c : cases) EXPECT_EQ(Socket(port_, c.target).Answer(), c.want) << c.what;
  EXPECT_EQ(srv_->RoomActor("doc:" + invoice.document_id), manager);
  EXPECT_FALSE(srv_->BlockTakesWrites(ctx_, doneBlock));
  EXPECT_TRUE(srv_->BlockTakesWrites(ctx_, block));
  EXPECT_FALSE(srv_->BlockTakesWrites(ctx_, "not-a-block"));
}

TEST_F(CollabServerTest, LimitsRefuseWith503AndAnUnloadableRoomWith500) {
  std::vector<std::string> blocks;
  for (int i = 0; i < 3; ++i) blocks.push_back(NewItemBlock(NewItem("open")));
  auto tok = [&](int i) { return BlockToken(blocks[i], employee_); };

  Options peers = Quick();
  peers.max_peers = 1;
  peers.max_rooms = 1;
  Start(peers);
  {
    Socket first(port_, Target(blocks[0], tok(0)));
    ASSERT_EQ(first.Answer(), "101");
    EXPECT_EQ(Answer(blocks[0], tok(0)), "503|room full");
    EXPECT_EQ(Answer(blocks[1], tok(1)), "503|too many rooms");
  }
  Stop();

  Options conns = Quick();
  conns.max_connections = 1;
  Start(conns);
  {
    Socket first(port_, Target(blocks[0], tok(0)));
    ASSERT_EQ(first.Answer(), "101");
    EXPECT_EQ(Answer(blocks[1], tok(1)), "503|too many connections");
  }
  // The places come back when the peers leave.
  EXPECT_TRUE(Eventually([&] { return Answer(blocks[1], tok(1)) == "101"; }));

  Exec("UPDATE document_block SET yjs_state = '\\x0105'::bytea WHERE id = '" + blocks[2] + "'");
  // (The place of the last peer may still be on its way back.)
  EXPECT_TRUE(Eventually([&] { return Answer(blocks[2], tok(2)) == "500|room unavailable"; }));
}

TEST_F(CollabServerTest, ProvidersConvergeAndReadTheSameRoomAfterARestart) {
  Start();
  const std::string block = NewItemBlock(NewItem("open"));
  json::Value edited = Node("edit", json::Object{{"room", block},
                                                 {"tokens", json::Array{BlockToken(block, employee_),
                                                                        BlockToken(block, employee_)}},
                                                 {"texts", json::Array{"Wand verputzen", "Fliesen legen"}}});
  const std::string content = Str(edited.Get("content"));
  EXPECT_NE(content.find("Wand verputzen"), std::string::npos) << content;
  EXPECT_EQ(Str(edited.Get("sv")), Str(edited.Get("svB")));

  // Everything received is stored by the time the server has stopped.
  Stop();
  EXPECT_GT(Logged(block), 0);
  Start();
  json::Value read = Node("read", json::Object{{"room", block}, {"token", BlockToken(block, employee_)}});
  EXPECT_EQ(Str(read.Get("content")), content);
  EXPECT_EQ(Str(read.Get("sv")), Str(edited.Get("sv")));

  // A block with content and no stored state opens with its seed.
  const std::string seeded = NewItemBlock(NewItem("open"));
  Exec(R"(UPDATE document_block SET block = '{"kind":"box","children":[{"kind":"text","style":"title","text":[{"text":"Mängel"}]}]}' WHERE id = ')" +
       seeded + "'");
  json::Value seed = Node("read", json::Object{{"room", seeded}, {"token", BlockToken(seeded, employee_)}});
  EXPECT_EQ(Str(seed.Get("content")), R"(<heading level="1">Mängel</heading>)");
}

TEST_F(CollabServerTest, AwarenessIsRelayedAndRemovedOnCloseAndExpiry) {
  Start();
  const std::string block = NewItemBlock(NewItem("open"));
  json::Value out = Node("awareness", json::Object{{"room", block},
                                                   {"tokens", json::Array{BlockToken(block, employee_),
                                                                          BlockToken(block, employee_),
                                                                          BlockToken(block, employee_)}}});
  // Expired while its connection stayed open.
  EXPECT_EQ(out.Get("stillOpen").as_bool(), std::optional<bool>(true));
}

TEST_F(CollabServerTest, LoneProviderIsNotReconnected) {
  // The expiry and the pings as in production: only the relay of its own
  // awareness keeps a lone provider from taking the silence for a dead line.
  Options production;
  production.block_store = doccore::CollabBlockStore();
  production.item_guests = protocols::ItemGuests();
  production.room_kinds = documents::RoomKinds();
  Start(production);
  const std::string block = NewItemBlock(NewItem("open"));
  json::Value out =
      Node("lone", json::Object{{"room", block}, {"token", BlockToken(block, employee_)}, {"holdMs", 40000}});
  std::string events;
  ASSERT_TRUE(out.Get("events").is_array());
  for (const auto& e : *out.Get("events").as_array()) events += Str(e) + " ";
  EXPECT_EQ(events.find("disconnected"), std::string::npos) << events;
}

TEST_F(CollabServerTest, ClosedRoomSendsPeersBackThroughAdmission) {
  Start();
  const std::string block = NewItemBlock(NewItem("open"));
  Node("closeroom", json::Object{{"room", block},
                                 {"tokens", json::Array{BlockToken(block, employee_), BlockToken(block, employee_)}},
                                 {"closeUrl", "http://127.0.0.1:" + std::to_string(port_) + "/close/" + block}});

  // Once the block takes no more writes, a closed room keeps its peers out.
  Socket held(port_, Target(block, BlockToken(block, employee_)));
  ASSERT_EQ(held.Answer(), "101");
  const std::string token = BlockToken(block, employee_);
  Exec("UPDATE protocol_item SET status = 'done' WHERE id = (SELECT item_id FROM document_block WHERE id = '" + block +
       "')");
  srv_->CloseRoom({.BlockID = block});
  EXPECT_EQ(held.CloseCode(), 1001);
  EXPECT_EQ(Answer(block, token), "401|unauthorized");

  // A document room's actor is forgotten with the room.
  Doc doc = NewProtocol();
  Socket d(port_, Target("doc:" + doc.document_id,
                         Token({.room = {.DocumentID = doc.document_id}, .DisplayName = "x", .EmployeeID = employee_})));
  ASSERT_EQ(d.Answer(), "101");
  EXPECT_EQ(srv_->RoomActor("doc:" + doc.document_id), employee_);
  srv_->CloseRoom({.DocumentID = doc.document_id});
  EXPECT_EQ(srv_->RoomActor("doc:" + doc.document_id), std::nullopt);
  EXPECT_EQ(d.CloseCode(), 1001);
}

TEST_F(CollabServerTest, BadUpdatesAndOversizedMessagesEndOnlyTheirConnection) {
  Start();
  const std::string block = NewItemBlock(NewItem("open"));
  json::Value invalid = Node("invalid", json::Object{{"room", block},
                                                     {"tokens", json::Array{BlockToken(block, employee_),
                                                                            BlockToken(block, employee_)}}});
  EXPECT_EQ(invalid.Get("code").as_int64(), 1003);
  EXPECT_EQ(Str(invalid.Get("reason")), "invalid update");
  json::Value big = Node("big", json::Object{{"room", block},
                                             {"token", BlockToken(block, employee_)},
                                             {"size", (2 << 20) + 1}});
  EXPECT_EQ(big.Get("code").as_int64(), 1009) << json::Encode(big).value();
  Stop();
  EXPECT_EQ(Logged(block), 0);
}

TEST_F(CollabServerTest, FailedStoreClosesTheRoom) {
  Start();
  const std::string block = NewItemBlock(NewItem("open"));
  Socket s(port_, Target(block, BlockToken(block, employee_)));
  ASSERT_EQ(s.Answer(), "101");
  // The block goes away under the room: its updates cannot be stored.
  Exec("DELETE FROM document_block WHERE id = '" + block + "'");
  yjs::Writer w(42);
  w.Element({"content", std::nullopt}, std::nullopt, "paragraph");
  std::string msg;
  msg.push_back(0);
  msg.push_back(2);
  const std::string update = w.Encode();
  msg.push_back(static_cast<char>(update.size()));
  msg += update;
  ASSERT_LT(update.size(), 128u);
  s.Send(msg);
  EXPECT_EQ(s.CloseCode(), 1011);
}

TEST_F(CollabServerTest, ABodyReplacedOutsideTheEditorReachesConnectedEditors) {
  Start();
  const std::string item = NewItem("open");
  doccore::DocumentBlockService blocks(*pool_, [this](const std::string& id) { srv_->CloseRoom({.BlockID = id}); });
  auto body = blocks.SetItemBody(ctx_, item, R"({"kind":"text","text":[{"text":"Bestand"}]})", std::nullopt);
  ASSERT_TRUE(body.ok()) << body.error().message();
  const std::string block = body->Row.ID;

  // An editor writes a paragraph of its own and waits for the dictated note.
  auto editor = std::async(std::launch::async, [&] {
    return Node("replaced", json::Object{{"room", block},
                                         {"token", BlockToken(block, employee_)},
                                         {"own", "vom Editor"},
                                         {"expect", "diktiert"}});
  });
  ASSERT_TRUE(Eventually([&] { return Logged(block) > 0; }));
  auto dictated = blocks.AppendItemParagraph(ctx_, item, "diktiert", std::nullopt);
  ASSERT_TRUE(dictated.ok()) << dictated.error().message();
  const json::Value seen = editor.get();
  EXPECT_NE(Str(seen.Get("content")).find("Bestand"), std::string::npos) << json::Encode(seen).value();

  // A reopened room holds only the new body; the previous JSON restores the old one.
  const std::string now = Str(Node("read", json::Object{{"room", block}, {"token", BlockToken(block, employee_)}})
                                  .Get("content"));
  EXPECT_NE(now.find("diktiert"), std::string::npos) << now;
  EXPECT_NE(now.find("Bestand"), std::string::npos) << now;
  EXPECT_EQ(now.find("vom Editor"), std::string::npos) << now;
  ASSERT_TRUE(blocks.SetItemBody(ctx_, item, dictated->Previous, std::nullopt).ok());
  const std::string undone = Str(Node("read", json::Object{{"room", block}, {"token", BlockToken(block, employee_)}})
                                     .Get("content"));
  EXPECT_NE(undone.find("Bestand"), std::string::npos) << undone;
  EXPECT_EQ(undone.find("diktiert"), std::string::npos) << undone;
}

TEST_F(CollabServerTest, ShutdownSendsPeersAwayWithinItsDeadline) {
  Start();
  const std::string block = NewItemBlock(NewItem("open"));
  Socket s(port_, Target(block, BlockToken(block, employee_)));
  ASSERT_EQ(s.Answer(), "101");
  // The deadline only ends a stuck shutdown.
  auto [ctx, cancel] = WithTimeout(Context::Background(), 30s);
  EXPECT_FALSE(srv_->Shutdown(ctx));
  cancel();
  EXPECT_EQ(s.CloseCode(), 1001);
}

// A burst of updates, each building on the one before, is stored whole and
// in order however the stores group it; a window that outlasts the burst
// stores nothing until the shutdown writes it, without waiting for it.
TEST_F(CollabServerTest, BurstsAreStoredWholeAndInOrderAndShutdownFlushesThem) {
  constexpr int kBurst = 100;  // below the log's fold
  constexpr uint64_t kClient = 4711;
  struct Case {
    std::chrono::milliseconds window;
    bool one_store;
  };
  for (const Case& c : {Case{0ms, false}, Case{10ms, false}, Case{std::chrono::hours(1), true}}) {
    SCOPED_TRACE(c.window.count());
    Options o = Quick();
    o.store_window = c.window;
    Start(o);
    const std::string block = NewItemBlock(NewItem("open"));
    Socket watcher(port_, Target(block, BlockToken(block, employee_)));
    ASSERT_EQ(watcher.Answer(), "101");
    ASSERT_EQ(watcher.Next().payload.substr(0, 2), std::string("\0\0", 2));  // joined: the state vector
    Socket typist(port_, Target(block, BlockToken(block, employee_)));
    ASSERT_EQ(typist.Answer(), "101");

    yjs::Writer w(kClient);
    std::optional<yjs::ID> prev;
    yjs::StateVector sv;
    std::vector<std::string> sent;
    for (int i = 0; i < kBurst; ++i) {
      prev = w.Element({"content", std::nullopt}, prev, "paragraph");
      const std::string all = w.Encode();
      auto diff = yjs::Diff(all, sv);
      auto next = yjs::StateVectorOf(all);
      ASSERT_TRUE(diff.ok() && next.ok());
      sent.push_back(*diff);
      sv = *next;
      typist.Send(SyncMessage(kSyncUpdate, *diff));
    }
    // Everything sent has reached the room once the other peer has it.
    for (int relayed = 0; relayed < kBurst;) {
      auto f = watcher.Next();
      ASSERT_GE(f.op, 0) << relayed;
      if (f.payload.substr(0, 2) == std::string("\0\2", 2)) ++relayed;
    }
    if (c.one_store) {
      // Nothing is stored while the window lasts. (A peer sees an update
      // just before the room queues it for its store, so the last few may
      // still join the shutdown's store as a second row.)
      auto before = rooms().ListDocumentBlockUpdates(ctx_, block);
      ASSERT_TRUE(before.ok()) << before.error().message();
      EXPECT_TRUE(before->empty()) << before->size() << " rows stored within the window";
    }
    Stop();

    auto rows = rooms().ListDocumentBlockUpdates(ctx_, block);
    ASSERT_TRUE(rows.ok()) << rows.error().message();
    ASSERT_FALSE(rows->empty());
    // Row after row, the client's structs go on where the last row ended.
    uint64_t clock = 0;
    for (const std::string& row : *rows) {
      auto u = yjs::Decode(row);
      ASSERT_TRUE(u.ok()) << u.error().message();
      ASSERT_EQ(u->clients.size(), 1u);
      ASSERT_EQ(u->clients[0].client, kClient);
      for (const yjs::Struct& st : u->clients[0].structs) {
        EXPECT_EQ(st.id.clock, clock);
        clock = st.id.clock + st.length;
      }
    }
    EXPECT_EQ(clock, sv[kClient]);
    auto stored = yjs::Merge({rows->begin(), rows->end()});
    auto want = yjs::Merge({sent.begin(), sent.end()});
    ASSERT_TRUE(stored.ok() && want.ok());
    EXPECT_EQ(*stored, *want);
  }
}

// A room within its budget always loads, even when its content is larger
// than a peer's send queue may hold; an update past the budget is refused
// to its sender alone, the room unchanged; a room stored larger than a
// later budget still opens and takes no more.
TEST_F(CollabServerTest, RoomsKeepTheirBudgetAndAlwaysLoad) {
  constexpr int kPiece = 900000;
  Options o = Quick();
  o.max_room_bytes = 3 << 20;
  o.max_send_queue = 1 << 20;
  Start(o);
  const std::string block = NewItemBlock(NewItem("open"));
  auto grow = [&](const std::string& prefix, int pieces, int denied) {
    return Node("grow", json::Object{{"room", block},
                                     {"tokens", json::Array{BlockToken(block, employee_), BlockToken(block, employee_)}},
                                     {"prefix", prefix},
                                     {"prefixes", json::Array{"first", "later"}},
                                     {"pieces", pieces},
                                     {"pieceBytes", kPiece},
                                     {"expectDenied", denied}});
  };
  auto held = [](const json::Value& out, const std::string& prefix) {
    return json::Encode(out.Get("held").Get(prefix)).value_or("");
  };

  // Three pieces fit 3 MiB, the fourth and fifth do not.
  json::Value first = grow("first", 5, 2);
  EXPECT_EQ(held(first, "first"), "[0,1,2]") << json::Encode(first).value();
  EXPECT_EQ(first.Get("stillConnected").as_bool(), std::optional<bool>(true));
  ASSERT_TRUE(first.Get("denied").is_array());
  for (const auto& d : *first.Get("denied").as_array()) {
    EXPECT_NE(Str(d).find("document too large: this change is not saved; a block holds at most 3 MiB of "
                          "collaborative content: move text into another block, or delete some and reload the "
                          "block first"),
              std::string::npos)
        << Str(d);
  }
  // The second provider entered without being sent away.
  std::string events;
  for (const auto& e : *first.Get("events").as_array()) events += Str(e) + " ";
  EXPECT_EQ(events.find("close"), std::string::npos) << events;

  // After a restart under a smaller budget the room opens whole and refuses
  // every further update.
  Stop();
  o.max_room_bytes = 1 << 20;
  Start(o);
  json::Value later = grow("later", 1, 1);
  EXPECT_EQ(held(later, "first"), "[0,1,2]") << json::Encode(later).value();
  EXPECT_EQ(held(later, "later"), "[]") << json::Encode(later).value();
}

// A room whose content is larger than a pooled session keeps: closed, its
// memory given back and opened again by a restarted server, it holds every
// paragraph whole, and takes more (the log folding on its way).
TEST_F(CollabServerTest, ALargeRoomClosedAndReopenedKeepsItsContent) {
  constexpr int kParagraphs = 160, kBytes = 40000;
  Options o = Quick();
  o.store_window = 0ms;  // one store an update: the log folds
  Start(o);
  const std::string block = NewItemBlock(NewItem("open"));
  auto fill = [&](const std::string& prefix, int count, int expect) {
    return Node("fill", json::Object{{"room", block},
                                     {"tokens", json::Array{BlockToken(block, employee_), BlockToken(block, employee_)}},
                                     {"prefix", prefix},
                                     {"count", count},
                                     {"expect", expect},
                                     {"pieceBytes", kBytes}});
  };
  json::Value wrote = fill("p", kParagraphs, kParagraphs);
  EXPECT_EQ(wrote.Get("paragraphs").as_int64(), std::optional<int64_t>(kParagraphs)) << json::Encode(wrote).value();
  Stop();
  // State and log together more than a pooled session carries.
  EXPECT_GT(std::stoll(Scalar("SELECT coalesce(octet_length(yjs_state), 0) + coalesce((SELECT sum(octet_length("
                              "update_data)) FROM document_block_update WHERE block_id = b.id), 0) FROM "
                              "document_block b WHERE id = '" + block + "'")),
            int64_t{4} << 20);

  Start(o);
  json::Value more = fill("q", 2, kParagraphs + 2);
  EXPECT_EQ(more.Get("paragraphs").as_int64(), std::optional<int64_t>(kParagraphs + 2)) << json::Encode(more).value();
  Stop();
  Start(o);
  json::Value read = Node("paragraphs", json::Object{{"room", block}, {"token", BlockToken(block, employee_)}});
  const json::Value& got = read.Get("paragraphs");
  ASSERT_EQ(got.size(), static_cast<size_t>(kParagraphs + 2)) << json::Encode(read).value().substr(0, 400);
  for (int i = 0; i < kParagraphs + 2; i++) {
    const std::string want = i < kParagraphs ? "p " + std::to_string(i) : "q " + std::to_string(i - kParagraphs);
    const std::string text = want + " " + std::string(kBytes, 'x');
    EXPECT_EQ(Str(got.At(i)), want + " " + std::to_string(text.size())) << i;
  }
}

}  // namespace
}  // namespace daze::collab
