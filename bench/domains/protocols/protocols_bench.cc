// GET /v1/protocols/{id} over loopback HTTP through the whole API chain, for
// the fifth meeting of a series whose 100 items each stand on all five
// meetings (5 entries) with 2 responsibles per entry: p50 and p99 of the
// answer and the statements one answer costs. The goal: p50 under 50 ms
// (the page opens at every meeting).
//
// The issue of that meeting (POST /v1/protocols/{id}/issue with the work
// after the commit: archive and frozen recipients), then the first request
// of the revision's PDF (printed by the typesetting worker) and the second
// (streamed from the blob store); each round reopens the protocol for a
// correction first. p50 and p99 of each and the ratio streamed/printed.
// Goals: issue p50 under 1 s, streamed PDF p50 under 10 ms.
//
// Needs the test cluster's environment (DAZE_TEST_PGHOST, ...), e.g. from a
// shell that sourced it.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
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
#include "domains/documents/state.h"
#include "domains/protocols/protocoldoc/record.h"
#include "frame/chain.h"
#include "frame/frame.h"
#include "net/http/http.h"
#include "net/httpserver/public.h"
#include "net/httpserver/server.h"
#include "net/metrics/metrics.h"
#include "seed.h"
#include "testlib/dbtest.h"

namespace daze::frame {
namespace {

using namespace std::chrono;
using bench::percentile;
using bench::V7;

const std::string kProtocolsProject = "'00000000-0000-7000-8000-000000000001'";
const std::string kProtocolsSeries = "'00000000-0000-7000-8000-000000000002'";

std::vector<std::string> seedProtocols() {
  const std::string doc = V7("'doc' || k"), protocol = V7("'protocol' || k"), item = V7("'item' || i"),
                    entry = V7("'entry' || i || '/' || k");
  return {
      "INSERT INTO project (id, number, name, created_at, updated_at) VALUES (" + kProtocolsProject +
          ", 'P-1', 'Schule', now(), now())",
      "INSERT INTO protocol_series (id, project_id, title, created_at, updated_at) VALUES (" + kProtocolsSeries + ", " +
          kProtocolsProject + ", 'Bau', now(), now())",
      "INSERT INTO document (id, doc_type, subject, subject_extra_enabled, language, revision, created_at, "
      "updated_at) SELECT " + doc + ", 'protocol', 'Baubesprechung ' || k, false, 'de', 0, now(), now() "
      "FROM generate_series(1, 5) k",
      "INSERT INTO protocol (id, document_id, series_id, sequence_no, issue_date, start_time, created_at, "
      "updated_at) SELECT " + protocol + ", " + doc + ", " + kProtocolsSeries +
          ", k, date '2025-01-06' + 7 * k, time '08:30', now(), now() FROM generate_series(1, 5) k",
      "INSERT INTO protocol_item (id, project_id, origin_series_id, item_no, rank, title, section_role_id, status, "
      "created_at, updated_at) SELECT " + item + ", " + kProtocolsProject + ", " + kProtocolsSeries +
          ", i::text, 1000000 + i, 'Punkt ' || i, 'trade:201', 'open', now(), now() FROM generate_series(1, 100) i",
      "INSERT INTO protocol_entry (id, item_id, protocol_id, created_at) SELECT " + entry + ", " + item + ", " +
          protocol + ", now() FROM generate_series(1, 100) i, generate_series(1, 5) k",
      "INSERT INTO protocol_entry_responsible (id, entry_id, sort_order, mode, due_date, name) SELECT " +
          V7("'resp' || i || '/' || k || '/' || r") + ", " + entry +
          ", r, 'action', date '2025-03-01' + i, 'Firma ' || r "
          "FROM generate_series(1, 100) i, generate_series(1, 5) k, generate_series(0, 1) r",
      "ANALYZE",
  };
}
constexpr const char* kProtocol = "/v1/protocols/";

// The chain behind a listener on a port of its own.
struct ProtocolsSetup : bench::ChainSetup {
  metrics::Metrics metrics;
  std::unique_ptr<httpserver::Server> listener;
  int port = 0;
  std::string protocol;

  ~ProtocolsSetup() {
    if (listener) listener->Shutdown(Context::Background());
  }
};

// The answer's status line and body of `method` `path` (no body) from
// 127.0.0.1:port.
std::string Fetch(int port, const std::string& path, const std::string& method = "GET",
                  const std::string& body = "") {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<uint16_t>(port));
  std::string out;
  if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
    std::string req = method + " " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n";
    if (!body.empty()) {
      req += "Content-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) + "\r\n";
    }
    req += "\r\n" + body;
    (void)!write(fd, req.data(), req.size());
    char buf[65536];
    ssize_t n;
    while ((n = read(fd, buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
  }
  close(fd);
  return out;
}

std::unique_ptr<ProtocolsSetup> openProtocols() {
  auto s = std::make_unique<ProtocolsSetup>();
  const Context ctx = Context::Background();
  if (!bench::OpenChain(*s, seedProtocols())) return s;

  httpserver::Options opts = httpserver::PublicOptions(s->metrics, apiBodyLimit);
  opts.listen = {"127.0.0.1:0"};
  auto listener = httpserver::Server::Listen(std::move(opts), s->chain);
  if (!listener.ok()) return s->error = listener.error().message(), std::move(s);
  s->listener = std::move(*listener);
  s->listener->Start();
  const std::string addr = s->listener->Addresses()[0];
  s->port = std::atoi(addr.substr(addr.rfind(':') + 1).c_str());
  auto row = s->pool->QueryRow(ctx, "SELECT " + V7("'protocol5'") + "::text", {});
  s->protocol = std::string(row.rows().Value(0));
  return s;
}

void BM_GetProtocol(benchmark::State& state) {
  logging::SetWriter([](std::string_view) {});
  std::unique_ptr<ProtocolsSetup> s = openProtocols();
  if (!s->error.empty()) return state.SkipWithError(s->error.c_str());
  const std::string path = kProtocol + s->protocol;
  std::vector<double> ms;
  size_t bytes = 0;
  for (auto _ : state) {
    auto t0 = steady_clock::now();
    std::string answer = Fetch(s->port, path);
    ms.push_back(duration<double, std::milli>(steady_clock::now() - t0).count());
    if (answer.rfind("HTTP/1.1 200", 0) != 0) return state.SkipWithError(answer.c_str());
    bytes = answer.size();
  }
  // The statements of one answer: the load of the record and the sending
  // state of its document.
  dbtest::Counting counting(*s->pool);
  const Context ctx = Context::Background();
  const dbx::Handle q = dbx::Handle(counting);
  auto rec = protocoldoc::loadProtocol(ctx, q, s->protocol);
  if (!rec.ok()) return state.SkipWithError(rec.error().message().c_str());
  (void)documents::sentStates(ctx, q, {rec->Protocol.DocumentID});
  state.counters["p50_ms"] = percentile(ms, 0.5);
  state.counters["p99_ms"] = percentile(ms, 0.99);
  state.counters["statements"] = static_cast<double>(counting.count);
  state.counters["bytes"] = static_cast<double>(bytes);
  state.counters["entries"] = static_cast<double>(rec->Entries.size());
  logging::SetWriter(nullptr);
}

BENCHMARK(BM_GetProtocol)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(::daze::bench::sized(300, 2));

void BM_IssueAndPdf(benchmark::State& state) {
  logging::SetWriter([](std::string_view) {});
  std::unique_ptr<ProtocolsSetup> s = openProtocols();
  if (!s->error.empty()) return state.SkipWithError(s->error.c_str());
  const Context ctx = Context::Background();
  auto row = s->pool->QueryRow(ctx, "SELECT document_id::text FROM protocol WHERE id = '" + s->protocol + "'", {});
  const std::string pdf = "/v1/documents/" + std::string(row.rows().Value(0)) + "/pdf";
  const std::string path = kProtocol + s->protocol;
  std::vector<double> issue, printed, streamed;
  auto timed = [](std::vector<double>& into, auto&& fn) {
    auto t0 = steady_clock::now();
    std::string answer = fn();
    into.push_back(duration<double, std::milli>(steady_clock::now() - t0).count());
    return answer;
  };
  for (auto _ : state) {
    if (!issue.empty()) {
      std::string reopened = Fetch(s->port, path + "/correct", "POST", R"({"reason":"Nachtrag"})");
      if (reopened.rfind("HTTP/1.1 200", 0) != 0) return state.SkipWithError(reopened.c_str());
    }
    std::string issued = timed(issue, [&] { return Fetch(s->port, path + "/issue", "POST"); });
    if (issued.rfind("HTTP/1.1 200", 0) != 0) return state.SkipWithError(issued.c_str());
    std::string first = timed(printed, [&] { return Fetch(s->port, pdf); });
    std::string second = timed(streamed, [&] { return Fetch(s->port, pdf); });
    if (first.rfind("HTTP/1.1 200", 0) != 0) return state.SkipWithError(first.c_str());
    if (second.size() != first.size()) return state.SkipWithError("the streamed PDF differs from the printed one");
  }
  state.counters["issue_p50_ms"] = percentile(issue, 0.5);
  state.counters["issue_p99_ms"] = percentile(issue, 0.99);
  state.counters["printed_p50_ms"] = percentile(printed, 0.5);
  state.counters["printed_p99_ms"] = percentile(printed, 0.99);
  state.counters["streamed_p50_ms"] = percentile(streamed, 0.5);
  state.counters["streamed_p99_ms"] = percentile(streamed, 0.99);
  state.counters["streamed_per_printed"] = percentile(streamed, 0.5) / percentile(printed, 0.5);
  logging::SetWriter(nullptr);
}

BENCHMARK(BM_IssueAndPdf)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(::daze::bench::sized(20, 2));

}  // namespace
}  // namespace daze::frame
