// The protocol item register through the API chain in process:
// GET /v1/items?projectId=… (page 50) over 2,000 items standing on five
// meetings each, and GET /v1/items/{id}/history of an item on 20 meetings
// of which the 10 oldest are issued (real snapshots, issued through the
// API). p50 and p99 of each answer and the statements one answer costs.
// Goals: list p50 under 30 ms, history p50 under 50 ms.
//
// Needs the test cluster's environment (DAZE_TEST_PGHOST, ...), e.g. from a
// shell that sourced it.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "api/auth/auth.h"
#include "base/logging/logging.h"
#include "benchlib/stats.h"
#include "config/conf/binder.h"
#include "data/blob/blob.h"
#include "data/dbx/dbx.h"
#include "data/dbx/handle.h"
#include "domains/protocols/protocolstore/item.h"
#include "domains/protocols/protocolvis/protocolvis.h"
#include "frame/frame.h"
#include "net/http/http.h"
#include "seed.h"
#include "testlib/dbtest.h"

namespace daze::frame {
namespace {

using namespace std::chrono;
using bench::percentile;
using bench::V7;

// The ids carry their own single quotes, so they go into the SQL below as finished literals. They
// can't go into a request path in this form; open() fetches the bare project id for that.
const std::string kProject = "'00000000-0000-7000-8000-000000000011'";
const std::string kSeries = "'00000000-0000-7000-8000-000000000012'";
const std::string kHistoryProject = "'00000000-0000-7000-8000-000000000021'";
const std::string kHistorySeries = "'00000000-0000-7000-8000-000000000022'";

// Protocols 1..n of the series under the prefix, weekly from 2025-01-13.
std::vector<std::string> meetings(const std::string& prefix, const std::string& series, int n) {
  // V7 takes an SQL expression as text, and k is the generate_series column of the statements
  // below. With the prefix "list" the key reads 'listprotocol' || k; seed() and open() build the
  // same text again to reach a meeting, so the spelling must agree in all three places.
  const std::string doc = V7("'" + prefix + "doc' || k"), protocol = V7("'" + prefix + "protocol' || k");
  return {
      "INSERT INTO document (id, doc_type, subject, subject_extra_enabled, language, revision, created_at, "
      "updated_at) SELECT " + doc + ", 'protocol', 'Baubesprechung ' || k, false, 'de', 0, now(), now() "
      "FROM generate_series(1, " + std::to_string(n) + ") k",
      "INSERT INTO protocol (id, document_id, series_id, sequence_no, issue_date, start_time, created_at, "
      "updated_at) SELECT " + protocol + ", " + doc + ", " + series +
          ", k, date '2025-01-06' + 7 * k, time '08:30', now(), now() FROM generate_series(1, " + std::to_string(n) +
          ") k",
  };
}

// Builds the statements in dependency order: projects and series, then meetings, items, entries
// and responsibles, so a row's id is in place before another row refers to it.
std::vector<std::string> seed() {
  std::vector<std::string> out = {
      "INSERT INTO project (id, number, name, created_at, updated_at) VALUES (" + kProject +
          ", 'P-1', 'Schule', now(), now()), (" + kHistoryProject + ", 'P-2', 'Halle', now(), now())",
      "INSERT INTO protocol_series (id, project_id, title, created_at, updated_at) VALUES (" + kSeries + ", " +
          kProject + ", 'Bau', now(), now()), (" + kHistorySeries + ", " + kHistoryProject + ", 'Bau', now(), now())",
  };
  for (std::string& s : meetings("list", kSeries, 5)) out.push_back(std::move(s));
  for (std::string& s : meetings("history", kHistorySeries, 20)) out.push_back(std::move(s));
  // These expressions only work in a statement that names its series i and k. Item 12 on meeting 3
  // gets the key 'entry12/3'.
  const std::string item = V7("'item' || i"), entry = V7("'entry' || i || '/' || k");
  out.push_back("INSERT INTO protocol_item (id, project_id, origin_series_id, item_no, rank, title, section_role_id, "
                "status, created_at, updated_at) SELECT " + item + ", " + kProject + ", " + kSeries +
                ", i::text, 1000000 + i, 'Punkt ' || i, 'trade:201', 'open', now(), now() "
                "FROM generate_series(1, 2000) i");
  // The two series multiply: 2000 items on 5 meetings make 10,000 entries.
  out.push_back("INSERT INTO protocol_entry (id, item_id, protocol_id, created_at) SELECT " + entry + ", " + item +
                ", " + V7("'listprotocol' || k") + ", now() FROM generate_series(1, 2000) i, generate_series(1, 5) k");
  // Two responsibles on each of the 10,000 entries make 20,000 rows, with r serving as the sort
  // order too. The due date depends on the item alone and runs from 2025-03-01 (i = 90) to
  // 2025-05-29 (i = 89), then repeats.
  out.push_back("INSERT INTO protocol_entry_responsible (id, entry_id, sort_order, mode, due_date, name) SELECT " +
                V7("'resp' || i || '/' || k || '/' || r") + ", " + entry +
                ", r, 'action', date '2025-03-01' + i % 90, 'Firma ' || r "
                "FROM generate_series(1, 2000) i, generate_series(1, 5) k, generate_series(0, 1) r");
  // The history item: a new responsible and due date at every meeting.
  const std::string hitem = V7("'historyitem'"), hentry = V7("'historyentry' || k");
  // This item stands in a project of its own, apart from the 2000 that the list request asks for
  // by project.
  out.push_back("INSERT INTO protocol_item (id, project_id, origin_series_id, item_no, rank, title, section_role_id, "
                "status, created_at, updated_at) VALUES (" + hitem + ", " + kHistoryProject + ", " + kHistorySeries +
                ", '1', 1000000, 'Fassade', 'trade:201', 'open', now(), now())");
  out.push_back("INSERT INTO protocol_entry (id, item_id, protocol_id, created_at) SELECT " + hentry + ", " + hitem +
                ", " + V7("'historyprotocol' || k") + ", now() FROM generate_series(1, 20) k");
  // Neighbouring meetings share one name: meeting 3 has Firma 3 and Firma 4 due 2025-03-04,
  // meeting 4 has Firma 4 and Firma 5 due a day later. So every step of the history differs from
  // the one before.
  out.push_back("INSERT INTO protocol_entry_responsible (id, entry_id, sort_order, mode, due_date, name) SELECT " +
                V7("'hresp' || k || '/' || r") + ", " + hentry +
                ", r, 'action', date '2025-03-01' + k, 'Firma ' || (k + r) "
                "FROM generate_series(1, 20) k, generate_series(0, 1) r");
  out.push_back("INSERT INTO document_block (id, item_id, sort_order, block, created_at, updated_at) VALUES (" +
                V7("'historybody'") + ", " + hitem +
                ", 0, '{\"kind\":\"text\",\"text\":[{\"text\":\"Die Fassade wird im Mai gedämmt.\"}]}', now(), now())");
  // Must stay last: the planner's statistics should describe the filled tables, or the timed
  // queries may get plans chosen for empty ones.
  out.push_back("ANALYZE");
  return out;
}

// Both ids are plain text without SQL quotes, ready for a request path.
struct Setup : bench::ChainSetup {
  std::string project, item;
};

// Returns a setup even on failure, so callers must check its error before they use the ids.
std::unique_ptr<Setup> open() {
  auto s = std::make_unique<Setup>();
  if (!bench::OpenChain(*s, seed())) return s;
  // The database evaluates the id expression, which drops the quotes and gives the text form.
  s->project = s->Value("SELECT " + kProject + "::text");
  s->item = s->Value("SELECT " + V7("'historyitem'") + "::text");
  // The ten oldest meetings of the history item issued, oldest first.
  for (int k = 1; k <= 10; k++) {
    // Meetings 1 to 10 are those of 2025-01-13 to 2025-03-17; 11 to 20 stay unissued.
    const std::string protocol = s->Value("SELECT " + V7("'historyprotocol' || " + std::to_string(k)) + "::text");
    http::Response r = s->Call("POST", "/v1/protocols/" + protocol + "/issue");
    // The comma operator stores the error before s is moved out; the other order would write
    // through an emptied pointer.
    if (r.status != 200) return s->error = "issue: " + r.body, std::move(s);
  }
  return s;
}

// Times the request over the iterations; false (and the state skipped) on
// an answer other than 200.
bool timeRequests(benchmark::State& state, Setup& s, const std::string& path, std::vector<double>& ms) {
  for (auto _ : state) {
    auto t0 = steady_clock::now();
    http::Response r = s.Call("GET", path);
    // The sample is taken before the status check, so checking adds nothing to it. A failed
    // answer's sample is never reported, because the callers return on false.
    ms.push_back(duration<double, std::milli>(steady_clock::now() - t0).count());
    if (r.status != 200) {
      state.SkipWithError(r.body.c_str());
      return false;
    }
  }
  return true;
}

// The direct store calls below don't pass through the API chain, so they have to be given a viewer
// explicitly.
protocolvis::Viewer full() {
  protocolvis::Viewer v;
  v.Full = true;
  return v;
}

void BM_ListItems(benchmark::State& state) {
  // Drops the log lines, so that writing them doesn't add to the measured times.
  logging::SetWriter([](std::string_view) {});
  std::unique_ptr<Setup> s = open();
  if (!s->error.empty()) return state.SkipWithError(s->error.c_str());
  std::vector<double> ms;
  if (!timeRequests(state, *s, "/v1/items?projectId=" + s->project, ms)) return;
  // Created after the timed loop, so counting doesn't slow the samples. The statement figure comes
  // from the single store call below, not from the requests.
  dbtest::Counting counting(*s->pool);
  auto list = protocolstore::listItems(Context::Background(), dbx::Handle(counting),
                                 {.Limit = 50, .ProjectID = s->project, .Viewer = full()}, protocolstore::itemToday());
  if (!list.ok()) return state.SkipWithError(list.error().message().c_str());
  state.counters["p50_ms"] = percentile(ms, 0.5);
  state.counters["p99_ms"] = percentile(ms, 0.99);
  state.counters["statements"] = static_cast<double>(counting.count);
  // With 2000 items to choose from, a full page shows 50 here.
  state.counters["items"] = static_cast<double>(list->Items.size());
  for (const auto& [name, ms_of] : counting.ms_by_name) state.counters[name + "_ms"] = ms_of;
  logging::SetWriter(nullptr);
}

// The fixed iteration count keeps the library from calling the function repeatedly to find one,
// which would seed the database anew each time.
BENCHMARK(BM_ListItems)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(::daze::bench::sized(300, 2));

void BM_ItemHistory(benchmark::State& state) {
  logging::SetWriter([](std::string_view) {});
  // Seeds the list data too, so the history is read from tables that also hold the other 2000
  // items.
  std::unique_ptr<Setup> s = open();
  if (!s->error.empty()) return state.SkipWithError(s->error.c_str());
  std::vector<double> ms;
  if (!timeRequests(state, *s, "/v1/items/" + s->item + "/history", ms)) return;
  dbtest::Counting counting(*s->pool);
  auto steps = protocolstore::itemHistory(Context::Background(), dbx::Handle(counting), s->item, full());
  if (!steps.ok()) return state.SkipWithError(steps.error().message().c_str());
  int64_t issued = 0;
  // Counts the steps marked as issued, to compare with the ten meetings that open() issued.
  for (const protocolstore::ItemStep& step : *steps) issued += step.Issued ? 1 : 0;
  state.counters["p50_ms"] = percentile(ms, 0.5);
  state.counters["p99_ms"] = percentile(ms, 0.99);
  state.counters["statements"] = static_cast<double>(counting.count);
  state.counters["steps"] = static_cast<double>(steps->size());
  state.counters["issued"] = static_cast<double>(issued);
  logging::SetWriter(nullptr);
}

BENCHMARK(BM_ItemHistory)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(::daze::bench::sized(300, 2));

}  // namespace
}  // namespace daze::frame
