// One agenda item raised and one entry changed through the API chain in
// process, on open protocols whose agendas hold 10, 100, 1,000 and 2,000
// items (each item on the meeting before as well, two responsibles on every
// entry, a body on every item), the sizes interleaved round after round:
// POST /v1/protocols/{id}/items (a new item with a title and two
// responsibles; taken off again untimed, so the agenda keeps its size) and
// PUT /v1/protocols/{id}/items/{itemId}/entry of an item in the middle of
// the agenda. p50 and p99 of each per size, the answers' bytes and the
// growth from the smallest agenda to the largest. Goal: growth at most 1.5
// for both.
//
// A whole agenda raised item by item on an empty meeting (1,000 items, or
// DAZE_BENCH_AGENDA_ITEMS; 20 in the smoke run): the seconds of all adds
// and the p50 of the first and of the last tenth of them.
//
// Needs the test cluster's environment (DAZE_TEST_PGHOST, ...), e.g. from a
// shell that sourced it.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/ids/ids.h"
#include "base/logging/logging.h"
#include "benchlib/stats.h"
#include "net/http/http.h"
#include "seed.h"

namespace daze::frame {
namespace {

using namespace std::chrono;
using bench::percentile;
using bench::V7;

// The sizes of the agendas, smallest first.
const std::vector<int> kAgendaSizes = {10, 100, 1000, 2000};

// A project with a series of two meetings, the second open with `n` items
// on its agenda, each carried from the first.
std::vector<std::string> agendaSeed(int n) {
  const std::string tag = "'agenda" + std::to_string(n);
  const std::string project = V7(tag + "project'"), series = V7(tag + "series'");
  const std::string doc = V7(tag + "doc' || k"), protocol = V7(tag + "protocol' || k");
  const std::string item = V7(tag + "item' || i"), entry = V7(tag + "entry' || i || '/' || k");
  const std::string count = std::to_string(n);
  return {
      "INSERT INTO project (id, number, name, created_at, updated_at) VALUES (" + project + ", 'A-" + count +
          "', 'Agenda " + count + "', now(), now())",
      "INSERT INTO protocol_series (id, project_id, title, created_at, updated_at) VALUES (" + series + ", " +
          project + ", 'Bau', now(), now())",
      "INSERT INTO document (id, doc_type, subject, subject_extra_enabled, language, revision, created_at, "
      "updated_at) SELECT " + doc + ", 'protocol', 'Baubesprechung ' || k, false, 'de', 0, now(), now() "
      "FROM generate_series(1, 2) k",
      "INSERT INTO protocol (id, document_id, series_id, sequence_no, issue_date, start_time, created_at, "
      "updated_at) SELECT " + protocol + ", " + doc + ", " + series +
          ", k, date '2025-01-06' + 7 * k, time '08:30', now(), now() FROM generate_series(1, 2) k",
      // Numbers and ranks of their own, apart from the range's: the items
      // raised by the benchmark are numbered from it.
      "INSERT INTO protocol_item (id, project_id, origin_series_id, item_no, rank, title, section_role_id, status, "
      "created_at, updated_at) SELECT " + item + ", " + project + ", " + series +
          ", 'S' || i, 5000000 + i, 'Punkt ' || i, 'trade:201', 'open', now(), now() FROM generate_series(1, " +
          count + ") i",
      "INSERT INTO protocol_entry (id, item_id, protocol_id, created_at) SELECT " + entry + ", " + item + ", " +
          protocol + ", now() FROM generate_series(1, " + count + ") i, generate_series(1, 2) k",
      "INSERT INTO protocol_entry_responsible (id, entry_id, sort_order, mode, due_date, name) SELECT " +
          V7(tag + "resp' || i || '/' || k || '/' || r") + ", " + entry +
          ", r, 'action', date '2025-03-01' + i % 90, 'Firma ' || r "
          "FROM generate_series(1, " + count + ") i, generate_series(1, 2) k, generate_series(0, 1) r",
      "INSERT INTO document_block (id, item_id, sort_order, block, created_at, updated_at) SELECT " +
          V7(tag + "body' || i") + ", " + item +
          ", 0, ('{\"kind\":\"text\",\"text\":[{\"text\":\"Punkt ' || i || ' wird besprochen.\"}]}')::jsonb, now(), now() "
          "FROM generate_series(1, " + count + ") i",
  };
}

struct AgendaSetup : bench::ChainSetup {
  // Per size: the open meeting and the item in the middle of its agenda.
  std::map<int, std::string> protocol, middle;
};

std::unique_ptr<AgendaSetup> openAgendas() {
  auto s = std::make_unique<AgendaSetup>();
  std::vector<std::string> seed;
  for (int n : kAgendaSizes) {
    for (std::string& sql : agendaSeed(n)) seed.push_back(std::move(sql));
  }
  seed.push_back("ANALYZE");
  if (!bench::OpenChain(*s, seed)) return s;
  for (int n : kAgendaSizes) {
    const std::string tag = "'agenda" + std::to_string(n);
    s->protocol[n] = s->Value("SELECT " + V7(tag + "protocol' || 2") + "::text");
    s->middle[n] = s->Value("SELECT " + V7(tag + "item' || " + std::to_string(n / 2)) + "::text");
  }
  return s;
}

std::string responsibles(int round) {
  const std::string r = std::to_string(round);
  return R"([{"name":"Firma A )" + r + R"(","allPartners":false,"dueDate":"2025-04-01","sortOrder":0},)"
         R"({"name":"Firma B )" + r + R"(","allPartners":false,"dueDate":null,"sortOrder":1}])";
}

void BM_AgendaAddAndEdit(benchmark::State& state) {
  logging::SetWriter([](std::string_view) {});
  std::unique_ptr<AgendaSetup> s = openAgendas();
  if (!s->error.empty()) return state.SkipWithError(s->error.c_str());
  std::map<int, std::vector<double>> add, edit;
  std::map<int, size_t> add_bytes, edit_bytes;
  int round = 0;
  // The first round warms the connections and the plans up: not counted.
  auto timed = [&round](std::vector<double>& into, auto&& call) {
    auto t0 = steady_clock::now();
    http::Response r = call();
    if (round > 1) into.push_back(duration<double, std::milli>(steady_clock::now() - t0).count());
    return r;
  };
  for (auto _ : state) {
    round++;
    for (int n : kAgendaSizes) {
      const std::string agenda = "/v1/protocols/" + s->protocol[n] + "/items";
      const std::string id = ids::New();
      http::Response added = timed(add[n], [&] {
        return s->Call("POST", agenda,
                       R"({"id":")" + id + R"(","title":"Neu )" + std::to_string(round) +
                           R"(","status":"open","responsibles":)" + responsibles(round) + "}");
      });
      if (added.status != 201) return state.SkipWithError(("add: " + added.body).c_str());
      add_bytes[n] = added.body.size();
      http::Response edited = timed(edit[n], [&] {
        return s->Call("PUT", agenda + "/" + s->middle[n] + "/entry",
                       R"({"audienceId":null,"responsibles":)" + responsibles(round) + "}");
      });
      if (edited.status != 200) return state.SkipWithError(("edit: " + edited.body).c_str());
      edit_bytes[n] = edited.body.size();
      http::Response removed = s->Call("DELETE", agenda + "/" + id);
      if (removed.status != 204) return state.SkipWithError(("remove: " + removed.body).c_str());
    }
  }
  for (int n : kAgendaSizes) {
    const std::string at = "_" + std::to_string(n);
    state.counters["add_p50_ms" + at] = percentile(add[n], 0.5);
    state.counters["add_p99_ms" + at] = percentile(add[n], 0.99);
    state.counters["edit_p50_ms" + at] = percentile(edit[n], 0.5);
    state.counters["edit_p99_ms" + at] = percentile(edit[n], 0.99);
    state.counters["add_bytes" + at] = static_cast<double>(add_bytes[n]);
    state.counters["edit_bytes" + at] = static_cast<double>(edit_bytes[n]);
  }
  const int smallest = kAgendaSizes.front(), largest = kAgendaSizes.back();
  state.counters["add_growth"] = percentile(add[largest], 0.5) / percentile(add[smallest], 0.5);
  state.counters["edit_growth"] = percentile(edit[largest], 0.5) / percentile(edit[smallest], 0.5);
  logging::SetWriter(nullptr);
}

BENCHMARK(BM_AgendaAddAndEdit)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(::daze::bench::sized(60, 2));

void BM_AgendaBuild(benchmark::State& state) {
  logging::SetWriter([](std::string_view) {});
  const int items = ::daze::bench::smoke() ? 20 : ::daze::bench::envCount("DAZE_BENCH_AGENDA_ITEMS", 1000);
  std::unique_ptr<AgendaSetup> s = openAgendas();
  if (!s->error.empty()) return state.SkipWithError(s->error.c_str());
  // The first meeting of the smallest agenda's series comes without items
  // of its own once the second one's entries are gone.
  const std::string agenda = "/v1/protocols/" + s->protocol[kAgendaSizes.front()] + "/items";
  // One add warms the connections and the plans up; the entries go before
  // the build.
  if (http::Response r = s->Call("POST", agenda, R"({"title":"Vorab","responsibles":[]})"); r.status != 201) {
    return state.SkipWithError(("add: " + r.body).c_str());
  }
  std::vector<double> ms;
  double total = 0;
  for (auto _ : state) {
    if (auto r = s->pool->Exec(Context::Background(), "DELETE FROM protocol_entry WHERE protocol_id = '" +
                                                          s->protocol[kAgendaSizes.front()] + "'");
        !r.ok()) {
      return state.SkipWithError(r.error().message().c_str());
    }
    ms.clear();
    const auto start = steady_clock::now();
    for (int i = 0; i < items; i++) {
      auto t0 = steady_clock::now();
      http::Response r = s->Call("POST", agenda,
                                 R"({"title":"Punkt )" + std::to_string(i) + R"(","status":"open","responsibles":)" +
                                     responsibles(i) + "}");
      ms.push_back(duration<double, std::milli>(steady_clock::now() - t0).count());
      if (r.status != 201) return state.SkipWithError(("add: " + r.body).c_str());
    }
    total = duration<double>(steady_clock::now() - start).count();
  }
  const size_t tenth = std::max<size_t>(1, ms.size() / 10);
  const std::vector<double> first(ms.begin(), ms.begin() + static_cast<std::ptrdiff_t>(tenth));
  const std::vector<double> last(ms.end() - static_cast<std::ptrdiff_t>(tenth), ms.end());
  state.counters["items"] = items;
  state.counters["build_s"] = total;
  state.counters["first_tenth_p50_ms"] = percentile(first, 0.5);
  state.counters["last_tenth_p50_ms"] = percentile(last, 0.5);
  state.counters["growth"] = percentile(last, 0.5) / percentile(first, 0.5);
  logging::SetWriter(nullptr);
}

BENCHMARK(BM_AgendaBuild)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

}  // namespace
}  // namespace daze::frame
