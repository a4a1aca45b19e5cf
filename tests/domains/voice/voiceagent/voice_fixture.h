// The voice core's test fixture: a fresh database with a counter table, the
// offline model service, and a small tool set that raises the counter (its
// inverse lowers it again).
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "../../login/fixture.h"
#include "base/core/errors.h"
#include "base/ids/ids.h"
#include "data/dbx/dbx.h"
#include "domains/voice/voiceagent/voiceagent.h"
#include "services/llm/llm.h"
#include "testlib/llmfake/llmfake.h"

namespace daze::voiceagent::testing {

inline const Error ErrLocked = Error::New("the counter is locked");
inline const Error ErrNoWayBack = Error::New("the counter cannot go back");
inline const Error ErrNoState = Error::New("the counter could not be read");
inline const Error ErrSwitchedOff = Error::New("the voice assistant is switched off");

// What a test turns on and off while the tool set runs.
struct Knobs {
  std::atomic<bool> instructions_fail{false};
  std::atomic<bool> undo_fail{false};
  // The next "raise" also removes its session, so that its action cannot be
  // stored.
  std::atomic<bool> drop_session{false};
  std::atomic<bool> enabled{true};
};

// Tools over the row "main" of the table counter:
//   raise {"by": n}: adds n; payload {"value"}, refs {"counter": "main"},
//                    inverse {"by": n}
//   refuse:          fails with ErrLocked
//   note:            changes nothing and has no inverse; names a date and an
//                    entry
class CounterTools : public ToolSet {
 public:
  CounterTools(dbx::Pool& pool, std::shared_ptr<Knobs> knobs, SessionRef ref)
      : pool_(pool), knobs_(std::move(knobs)), ref_(std::move(ref)) {}

  std::string Preamble() const override { return "You keep the counter of a site meeting."; }

  Result<std::string> Instructions(const Context& ctx) override {
    if (knobs_->instructions_fail) return ErrNoState;
    auto v = Value(ctx);
    if (!v) return v.error();
    return "The counter stands at " + std::to_string(*v) + ".";
  }

  std::vector<ToolDef> Tools() override {
    json::Value by = json::Object{{"type", "object"},
                                  {"properties", json::Object{{"by", json::Object{{"type", "integer"}}}}},
                                  {"required", json::Array{"by"}}};
    return {
        {.Name = "raise", .Description = "Raises the counter.", .Schema = by},
        {.Name = "refuse", .Description = "Always refuses.", .Schema = json::Object{{"type", "object"}}},
        {.Name = "note", .Description = "Notes something.", .Schema = json::Object{{"type", "object"}}},
    };
  }

  Result<ToolResult> Execute(const Context& ctx, const ToolCall& call) override {
    if (call.Name == "refuse") return ErrLocked;
    if (call.Name == "note") {
      return ToolResult{.Payload = json::Object{{"noted", true}}, .Dates = {"2026-03-02"}, .EntryIDs = {"e-1"}};
    }
    auto args = llm::DecodeToolArguments(call.Args);
    if (!args) return args.error();
    llm::ArgReader r(*args);
    int64_t by = r.Int("by");
    if (r.err()) return r.err();
    auto v = Add(ctx, by);
    if (!v) return v.error();
    if (knobs_->drop_session.exchange(false)) {
      auto n = pool_.Exec(ctx, "DELETE FROM voice_session WHERE id = '" + ref_.ID + "'");
      if (!n) return n.error();
    }
    return ToolResult{
        .Payload = json::Object{{"value", *v}}, .Refs = {{"counter", "main"}}, .Inverse = json::Object{{"by", by}}};
  }

  Result<int64_t> Value(const Context& ctx) {
    dbx::Row row = pool_.QueryRow(ctx, "SELECT value FROM counter WHERE name = 'main'");
    if (row.Err()) return row.Err();
    return std::stoll(std::string(row.rows().Value(0)));
  }

 protected:
  Result<int64_t> Add(const Context& ctx, int64_t by) {
    dbx::Row row = pool_.QueryRow(
        ctx, "UPDATE counter SET value = value + (" + std::to_string(by) + ") WHERE name = 'main' RETURNING value");
    if (row.Err()) return row.Err();
    return std::stoll(std::string(row.rows().Value(0)));
  }

  dbx::Pool& pool_;
  std::shared_ptr<Knobs> knobs_;
  SessionRef ref_;
};

// The same tools with undo.
class UndoableCounterTools : public CounterTools, public Undoer {
 public:
  using CounterTools::CounterTools;

  Error Undo(const Context& ctx, std::string_view tool, std::string_view, std::string_view inverse) override {
    if (knobs_->undo_fail) return ErrNoWayBack;
    if (tool != "raise") return ErrNotUndoable;
    auto inv = json::Parse(inverse);
    if (!inv) return inv.error();
    auto by = inv->Get("by").as_int64();
    if (!by) return Error::New("the inverse names no amount");
    auto v = Add(ctx, -*by);
    return v ? Error() : v.error();
  }
};

// A store whose putting back of an undone action fails on request.
class BrittleStore : public sqlStore {
 public:
  using sqlStore::sqlStore;
  std::atomic<bool> restore_fails{false};
  Error RestoreAction(const Context& ctx, const std::string& id) override {
    if (restore_fails) return Error::New("the action row is locked");
    return sqlStore::RestoreAction(ctx, id);
  }
};

class VoiceTest : public querytest::QueriesTest {
 protected:
  void SetUp() override {
    QueriesTest::SetUp();
    if (HasFatalFailure()) return;
    Exec("CREATE TABLE counter (name text PRIMARY KEY, value bigint NOT NULL)");
    Exec("INSERT INTO counter VALUES ('main', 0)");

    auto svc = llmfake::Service::Start();
    ASSERT_TRUE(svc.ok()) << svc.error().message();
    model_ = std::move(*svc);
    auto client = llm::New(ctx_, {.APIKey = "k", .BaseURL = model_->OpenAIBase(), .Model = "gpt-test"});
    ASSERT_TRUE(client.ok()) << client.error().message();
    client_ = *client;

    store_ = std::make_shared<BrittleStore>(*pool_);
    srv_ = MakeServer({});
  }

  // A server over the fixture's store and tools; the settings' key, agent and
  // scope check are filled in unless the test set them.
  std::unique_ptr<Server> MakeServer(Config cfg, bool with_undo = true) {
    if (cfg.APIKey.empty()) cfg.APIKey = "k";
    if (!cfg.Agent) cfg.Agent = client_;
    if (!cfg.Enabled) {
      cfg.Enabled = [knobs = knobs_](const Context&, std::string_view) {
        return knobs->enabled ? Error() : ErrSwitchedOff;
      };
    }
    return New(std::move(cfg), store_, std::nullopt,
               [this, with_undo](const Context&, const SessionRef& ref) -> Result<std::shared_ptr<ToolSet>> {
                 if (with_undo)
                   return std::shared_ptr<ToolSet>(std::make_shared<UndoableCounterTools>(*pool_, knobs_, ref));
                 return std::shared_ptr<ToolSet>(std::make_shared<CounterTools>(*pool_, knobs_, ref));
               });
  }

  int64_t Counter() { return std::stoll(Scalar("SELECT value FROM counter WHERE name = 'main'")); }

  // A live session of the server with its browsers' feed recorded.
  struct Live {
    Handle handle;
    std::shared_ptr<session> sess;
    std::shared_ptr<std::vector<voiceagent::sql::VoiceAction>> pushed;
    std::shared_ptr<std::mutex> mu;
    std::vector<voiceagent::sql::VoiceAction> Pushed() {
      std::lock_guard lock(*mu);
      return *pushed;
    }
  };
  Live Start(Server& srv) {
    Live l;
    auto h = srv.Create(ctx_, {.Scope = "protocol"});
    EXPECT_TRUE(h.ok()) << h.error().message();
    if (!h.ok()) return l;
    l.handle = *h;
    auto tools = srv.factory()(ctx_, h->Ref);
    EXPECT_TRUE(tools.ok());
    l.sess = std::make_shared<session>(srv, h->Ref, *tools);
    l.pushed = std::make_shared<std::vector<voiceagent::sql::VoiceAction>>();
    l.mu = std::make_shared<std::mutex>();
    l.sess->setPush([pushed = l.pushed, mu = l.mu](const voiceagent::sql::VoiceAction& a) {
      std::lock_guard lock(*mu);
      pushed->push_back(a);
    });
    srv.attach(l.sess);
    return l;
  }

  // A block of stored segments with these texts.
  Block Said(const std::string& session_id, const std::vector<std::string>& texts) {
    Block b;
    int64_t at = 0;
    for (const auto& t : texts) {
      auto s = store_->AppendSegment(ctx_, session_id, at, at + 1000, t);
      EXPECT_TRUE(s.ok()) << s.error().message();
      if (!s.ok()) continue;
      b.Segments.push_back({.ID = s->ID, .Seq = s->Seq, .Text = t, .AudioStartMs = at, .AudioEndMs = at + 1000});
      if (!b.Text.empty()) b.Text += " ";
      b.Text += t;
      at += 1000;
    }
    return b;
  }

  std::vector<voiceagent::sql::VoiceAction> Actions(const std::string& session_id) {
    auto as = store_->Actions(ctx_, session_id);
    EXPECT_TRUE(as.ok()) << as.error().message();
    return as.ok() ? *as : std::vector<voiceagent::sql::VoiceAction>{};
  }

  std::unique_ptr<llmfake::Service> model_;
  llm::Client client_;
  std::shared_ptr<Knobs> knobs_ = std::make_shared<Knobs>();
  std::shared_ptr<BrittleStore> store_;
  std::unique_ptr<Server> srv_;
};

// With one live session of the fixture's server.
class LiveTest : public VoiceTest {
 protected:
  void SetUp() override {
    VoiceTest::SetUp();
    if (HasFatalFailure()) return;
    live_ = Start(*srv_);
    ASSERT_TRUE(live_.sess);
  }

  Live live_;
};

}  // namespace daze::voiceagent::testing
