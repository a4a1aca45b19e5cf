// The meeting tool set of the voice assistant on a meeting whose agenda holds
// 2,000 items, each standing on five meetings with two responsibles per
// entry: the instructions (the agenda snapshot the model reads every block)
// and every tool's call and its undo. p50 and p99 of each.
// Goals: every tool's call and undo p50 under 20 ms, the instructions p50
// under 30 ms.
//
// Needs the test cluster's environment (DAZE_TEST_PGHOST, ...), e.g. from a
// shell that sourced it.
#include <benchmark/benchmark.h>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "../../protocols/seed.h"
#include "base/logging/logging.h"
#include "benchlib/stats.h"
#include "data/dbx/dbx.h"
#include "domains/numbering/numbers/numbers.h"
#include "domains/voice/protocoltools/protocoltools.h"
#include "testlib/dbtest.h"

namespace daze::protocoltools {
namespace {

using namespace std::chrono;
using frame::bench::percentile;
using frame::bench::V7;

// The single quotes are part of the value, so the constant can be spliced straight into a
// statement as an SQL literal.
const std::string kMeetingProject = "'00000000-0000-7000-8000-000000000031'";
const std::string kMeetingSeries = "'00000000-0000-7000-8000-000000000032'";

// Five meetings; 2,000 items on each, two responsibles per entry. The tools
// work on the fifth.
std::vector<std::string> meetingSeed() {
  // V7 is given an SQL expression, and k and i are the generate_series aliases of the statements
  // below. The seed relies on the same expression giving the same id wherever it appears: an entry
  // refers to its meeting by repeating the expression, with no lookup.
  const std::string doc = V7("'meetingdoc' || k"), protocol = V7("'meeting' || k");
  const std::string item = V7("'meetingitem' || i"), entry = V7("'meetingentry' || i || '/' || k");
  // Order matters: rows come before the rows that refer to them, from project down to responsible.
  // The cross joins give 2,000 x 5 = 10,000 entries and, with r from 0 to 1, 20,000 responsibles.
  // Due dates repeat every 90 items, so item 1000 gets 2025-03-01 plus 10 days, 2025-03-11.
  // ANALYZE stays last so that the planner has statistics for the filled tables.
  return {
      "INSERT INTO project (id, number, name, created_at, updated_at) VALUES (" + kMeetingProject +
          ", 'P-3', 'Schule', now(), now())",
      "INSERT INTO protocol_series (id, project_id, title, created_at, updated_at) VALUES (" + kMeetingSeries + ", " +
          kMeetingProject + ", 'Bau', now(), now())",
      "INSERT INTO document (id, doc_type, subject, subject_extra_enabled, language, revision, created_at, "
      "updated_at) SELECT " + doc + ", 'protocol', 'Baubesprechung ' || k, false, 'de', 0, now(), now() "
      "FROM generate_series(1, 5) k",
      "INSERT INTO protocol (id, document_id, series_id, sequence_no, start_time, created_at, updated_at) SELECT " +
          protocol + ", " + doc + ", " + kMeetingSeries + ", k, time '08:30', now(), now() FROM generate_series(1, 5) k",
      "INSERT INTO protocol_item (id, project_id, origin_series_id, item_no, rank, title, section_role_id, status, "
      "created_at, updated_at) SELECT " + item + ", " + kMeetingProject + ", " + kMeetingSeries +
          ", '9.' || i, 9000000 + i, 'Punkt ' || i, 'trade:201', 'open', now(), now() FROM generate_series(1, 2000) i",
      "INSERT INTO protocol_entry (id, item_id, protocol_id, created_at) SELECT " + entry + ", " + item + ", " +
          V7("'meeting' || k") + ", now() FROM generate_series(1, 2000) i, generate_series(1, 5) k",
      "INSERT INTO protocol_entry_responsible (id, entry_id, sort_order, mode, due_date, name) SELECT " +
          V7("'meetingresp' || i || '/' || k || '/' || r") + ", " + entry +
          ", r, 'action', date '2025-03-01' + i % 90, 'Firma ' || r "
          "FROM generate_series(1, 2000) i, generate_series(1, 5) k, generate_series(0, 1) r",
      "ANALYZE",
  };
}

// What a benchmark keeps open while it runs. Members are destroyed in reverse order, so the
// services go before the pool they were built on, and the pool before its database; keep db and
// pool declared first. A non-empty error means setup stopped early and later members may be unset.
struct MeetingSetup {
  std::unique_ptr<pgtest::Database> db;
  std::unique_ptr<dbx::Pool> pool;
  std::shared_ptr<const Services> services;
  voiceagent::SessionRef ref;
  std::string item;  // an item in the middle of the register
  std::string error;

  // Needs an open pool. A failed query gives an empty string and leaves error untouched; otherwise
  // the first column is copied, so the result outlives the row.
  std::string Value(const std::string& sql) {
    auto row = pool->QueryRow(Context::Background(), sql, {});
    return row.Err() ? "" : std::string(row.rows().Value(0));
  }
};

// Never returns null: a failure comes back in error, which callers must check before using
// anything else.
std::unique_ptr<MeetingSetup> openMeeting() {
  auto s = std::make_unique<MeetingSetup>();
  const Context ctx = Context::Background();
  auto db = dbtest::Migrated();
  // The comma operator stores the message first and then yields the pointer. The explicit move is
  // needed because a comma expression is not moved from implicitly and a unique_ptr cannot be
  // copied.
  if (!db.ok()) return s->error = db.error().message(), std::move(s);
  s->db = std::move(*db);
  auto pool = dbtest::OpenPool(*s->db);
  if (!pool.ok()) return s->error = pool.error().message(), std::move(s);
  s->pool = std::move(*pool);
  // Statements run one at a time and stop at the first failure, whose SQL is appended to the
  // message.
  for (const std::string& sql : meetingSeed()) {
    auto r = s->pool->Exec(ctx, sql);
    if (!r.ok()) return s->error = r.error().message() + "\n" + sql, std::move(s);
  }
  numbers::Numbering numbering = numbers::Numbering::New();
  // Built from the pool object itself, which stays at its heap address when the setup is moved to
  // the caller.
  s->services = std::make_shared<const Services>(Services{protocolstore::ItemService(*s->pool, numbering),
                                                          protocolstore::ProtocolService(*s->pool, numbering),
                                                          doccore::DocumentBlockService(*s->pool)});
  // The database computes the ids with the seed's own expressions, so k = 5 here selects the fifth
  // meeting's document.
  s->ref = {.ID = "bench",
            .Scope = "protocol",
            .ProjectID = s->Value("SELECT " + kMeetingProject + "::text"),
            .DocumentID = s->Value("SELECT " + V7("'meetingdoc' || 5") + "::text")};
  // Must match the seed's expression for i = 1000, the item titled "Punkt 1000".
  s->item = s->Value("SELECT " + V7("'meetingitem' || 1000") + "::text");
  return s;
}

double ms(steady_clock::time_point t0) { return duration<double, std::milli>(steady_clock::now() - t0).count(); }

// Times only the Instructions call for the percentiles; building the tool set falls outside t0,
// though inside the library's own iteration time.
void BM_MeetingInstructions(benchmark::State& state) {
  logging::SetWriter([](std::string_view) {});
  std::unique_ptr<MeetingSetup> s = openMeeting();
  if (!s->error.empty()) return state.SkipWithError(s->error.c_str());
  std::vector<double> took;
  size_t bytes = 0;
  for (auto _ : state) {
    ToolSet tools(*s->pool, s->services, s->ref);
    auto t0 = steady_clock::now();
    auto text = tools.Instructions(Context::Background());
    // Taken before the result is checked, so the check adds nothing to the sample.
    took.push_back(ms(t0));
    if (!text.ok()) return state.SkipWithError(text.error().message().c_str());
    bytes = text->size();
  }
  state.counters["p50_ms"] = percentile(took, 0.5);
  state.counters["p99_ms"] = percentile(took, 0.99);
  state.counters["bytes"] = static_cast<double>(bytes);

  logging::SetWriter(nullptr);
}

// Wall time is used because the database works in another process, whose CPU time would not be
// counted here. The fixed iteration count also keeps the library from rerunning the function, and
// its costly seeding, to find one.
BENCHMARK(BM_MeetingInstructions)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(::daze::bench::sized(100, 2));

// One tool called and its action undone in every iteration, so the meeting
// stays as seeded; the arguments may depend on the item the tool is to work on.
struct ToolCase {
  // Also serves as the key of the timing maps and the prefix of the counter names.
  const char* tool;
  std::function<std::string(const std::string& item)> args;
  // False for a tool that is only called, such as list_items, which then gets no undo counter.
  bool undo = true;
};

// An iteration runs all seven cases in turn, so the library's own time covers the whole round; the
// figures per tool are in the counters.
void BM_MeetingTools(benchmark::State& state) {
  logging::SetWriter([](std::string_view) {});
  std::unique_ptr<MeetingSetup> s = openMeeting();
  if (!s->error.empty()) return state.SkipWithError(s->error.c_str());
  const std::vector<ToolCase> cases = {
      {"create_item", [](const std::string&) { return std::string(R"({"title":"Bauzaun","note":"steht schief"})"); }},
      {"update_item", [](const std::string& id) { return R"({"itemId":")" + id + R"(","title":"Punkt neu"})"; }},
      {"set_item_status", [](const std::string& id) { return R"({"itemId":")" + id + R"(","status":"done"})"; }},
      {"append_note", [](const std::string& id) { return R"({"itemId":")" + id + R"(","text":"Erledigt bis Mai"})"; }},
      {"set_responsibles",
       [](const std::string& id) {
         return R"({"itemId":")" + id + R"(","responsibles":[{"name":"Anton","dueDate":"2025-05-13"},{"name":"Berta"}]})";
       }},
      {"defer_item", [](const std::string& id) { return R"({"itemId":")" + id + R"("})"; }},
      {"list_items", [](const std::string&) { return std::string(R"({"query":"Punkt 19"})"); }, false},
  };
  std::map<std::string, std::vector<double>> exec, undo;
  const Context ctx = Context::Background();
  for (auto _ : state) {
    for (const ToolCase& c : cases) {
      const std::string args = c.args(s->item);
      ToolSet tools(*s->pool, s->services, s->ref);
      auto t0 = steady_clock::now();
      auto r = tools.Execute(ctx, {.Name = c.tool, .Args = args});
      exec[c.tool].push_back(ms(t0));
      if (!r.ok()) return state.SkipWithError((std::string(c.tool) + ": " + r.error().message()).c_str());
      if (!c.undo) continue;
      // Encoded between the two timed spans, so it counts towards neither the call nor the undo.
      auto inverse = json::Encode(r->Inverse);
      if (!inverse.ok()) return state.SkipWithError(inverse.error().message().c_str());
      // A second tool set makes the undo work from the tool name, arguments and encoded inverse
      // alone, without state held by the one that made the call.
      ToolSet fresh(*s->pool, s->services, s->ref);
      t0 = steady_clock::now();
      Error err = fresh.Undo(ctx, c.tool, args, *inverse);
      undo[c.tool].push_back(ms(t0));
      if (err) return state.SkipWithError((std::string(c.tool) + " undo: " + err.message()).c_str());
    }
  }
  // Gives names such as update_item_p50_ms, and update_item_undo_p50_ms from the next loop.
  for (const auto& [tool, took] : exec) state.counters[tool + "_p50_ms"] = percentile(took, 0.5);
  for (const auto& [tool, took] : undo) state.counters[tool + "_undo_p50_ms"] = percentile(took, 0.5);
  logging::SetWriter(nullptr);
}

BENCHMARK(BM_MeetingTools)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(::daze::bench::sized(50, 2));

}  // namespace
}  // namespace daze::protocoltools
