// POST /v1/bank/statements through the API chain in process (development
// authentication, no employee) with a camt.053 export of 10,000 entries on
// the test cluster (the test command's environment, DAZE_TEST_PGHOST, ...):
// the first import (all rows new) and the re-import of the same file (all
// duplicates), wall time and rows per second of each. Goal: under 2 s each.
// Then MT940 exports of 300,000 lines: memory per MB of input, the import
// rate, and a light read's latency during four parallel imports (goal: p99
// under 50 ms).
//
//   bash bench/engines/bankstatement/run.sh
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <fmt/format.h>

#include "api/auth/auth.h"
#include "assembly/assembly.h"
#include "base/json/json.h"
#include "benchlib/stats.h"
#include "config/conf/binder.h"
#include "data/blob/blob.h"
#include "data/dbx/dbx.h"
#include "engines/bankstatement/bankstatement.h"
#include "frame/chain.h"
#include "frame/frame.h"
#include "net/http/http.h"
#include "testlib/dbtest.h"

namespace daze::frame {
namespace {

using Clock = std::chrono::steady_clock;
const int kEntries = ::daze::bench::sized(10000, 200);
constexpr std::string_view kBoundary = "benchboundary";

// A camt.053 statement of the firm's account: credits and debits on 30
// days, each with a bank reference, a payer, an IBAN and a text.
std::string camt053(int entries) {
  std::string out =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<Document xmlns=\"urn:iso:std:iso:20022:tech:xsd:camt.053.001.02\"><BkToCstmrStmt>"
      "<GrpHdr><MsgId>M1</MsgId></GrpHdr><Stmt><Acct><Id><IBAN>AT611904300234573201</IBAN></Id></Acct>\n";
  for (int i = 1; i <= entries; i++) {
    const bool credit = i % 4 != 0;
    out += fmt::format(
        "<Ntry><Amt Ccy=\"EUR\">{}.{:02d}</Amt><CdtDbtInd>{}</CdtDbtInd><Sts>BOOK</Sts>"
        "<BookgDt><Dt>2024-03-{:02d}</Dt></BookgDt><ValDt><Dt>2024-03-{:02d}</Dt></ValDt>"
        "<AcctSvcrRef>REF{:06d}</AcctSvcrRef><NtryDtls><TxDtls><RltdPties>"
        "<Dbtr><Nm>Kunde {} GmbH</Nm></Dbtr><DbtrAcct><Id><IBAN>DE89370400440532013000</IBAN></Id></DbtrAcct>"
        "</RltdPties><RmtInf><Ustrd>Rechnung RE-{} vom Maerz</Ustrd></RmtInf></TxDtls></NtryDtls></Ntry>\n",
        10 + i % 5000, i % 100, credit ? "CRDT" : "DBIT", 1 + i % 30, 1 + i % 30, i, i % 700, i);
  }
  return out + "</Stmt></BkToCstmrStmt></Document>\n";
}

// The API chain in process (development authentication, no employee) over
// a fresh migrated database, invoicing on; `failed` names what went wrong.
struct inProcessAPI {
  std::unique_ptr<pgtest::Database> db;
  std::unique_ptr<dbx::Pool> pool;
  std::unique_ptr<Server> server;
  http::Handler chain;
  std::string failed;

  inProcessAPI() {
    auto made = dbtest::Migrated();
    if (!made.ok()) {
      failed = made.error().message();
      return;
    }
    db = std::move(*made);
    auto opened = dbx::Pool::OpenUnmigrated(Context::Background(), db->Dsn(), dbx::kAppPoolDefaults);
    if (!opened.ok()) {
      failed = opened.error().message();
      return;
    }
    pool = std::move(*opened);
    server = assembly::NewWithOptions(*pool, "off", blob::Store("blobs"), conf::Defaults<processconfig::Config>());
    chain = auth::OffMiddlewareFor([](const Context&) { return std::optional<std::string>(); },
                                   auth::Principal{})(HandlerForServer(*server));
    if (Call("PUT", "/v1/org/config", R"({"capabilities":{"invoicing":true}})", "application/json").status != 200) {
      failed = "enabling invoicing failed";
    }
  }
  http::Response Call(std::string method, std::string_view target, std::string body, std::string content_type) {
    auto r = http::Request::Make(std::move(method), target);
    if (!r.ok()) return http::Response{};
    if (!content_type.empty()) r->headers.Set("Content-Type", content_type);
    r->body = http::Body(std::move(body));
    http::Recorder rec;
    chain(rec, *r);
    return rec.response();
  }
};

void BM_ImportBankStatement(benchmark::State& state) {
  inProcessAPI api;
  if (!api.failed.empty()) return state.SkipWithError(api.failed.c_str());
  auto call = [&](std::string method, std::string_view target, std::string body, std::string content_type) {
    return api.Call(std::move(method), target, std::move(body), std::move(content_type));
  };
  const std::string file = camt053(kEntries);
  const std::string body = "--" + std::string(kBoundary) +
                           "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"march.xml\"\r\n"
                           "Content-Type: application/xml\r\n\r\n" +
                           file + "\r\n--" + std::string(kBoundary) + "--\r\n";
  const std::string type = "multipart/form-data; boundary=" + std::string(kBoundary);
  for (auto _ : state) {
    double ms[2] = {0, 0};
    std::string counts[2];
    for (int round = 0; round < 2; round++) {
      auto t0 = Clock::now();
      http::Response res = call("POST", "/v1/bank/statements", body, type);
      ms[round] = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
      if (res.status != 200) return state.SkipWithError(res.body.c_str());
      auto v = json::Parse(res.body);
      counts[round] = v.ok() ? fmt::format("{}/{}", v->Get("accepted").as_int64().value_or(-1),
                                           v->Get("duplicates").as_int64().value_or(-1))
                             : "?";
    }
    // The reading alone: parse and normalise every line.
    auto t0 = Clock::now();
    auto st = bankstatement::ParseStatement(file);
    if (!st.ok()) return state.SkipWithError(st.error().message().c_str());
    for (bankstatement::Transaction& t : st->transactions) {
      if (Error err = bankstatement::Normalize(t)) return state.SkipWithError(err.message().c_str());
    }
    const double parse_ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
    state.counters["parse_ms"] = parse_ms;
    state.counters["first_ms"] = ms[0];
    state.counters["again_ms"] = ms[1];
    state.counters["first_rows_per_s"] = kEntries / (ms[0] / 1000);
    state.counters["again_rows_per_s"] = kEntries / (ms[1] / 1000);
    std::printf("camt.053 of %d entries (%zu bytes): first import %.0f ms (%s accepted/duplicates, %.0f rows/s); "
                "again %.0f ms (%s, %.0f rows/s); parsing and normalising alone %.0f ms\n",
                kEntries, file.size(), ms[0], counts[0].c_str(), kEntries / (ms[0] / 1000), ms[1],
                counts[1].c_str(), kEntries / (ms[1] / 1000), parse_ms);
  }
}
BENCHMARK(BM_ImportBankStatement)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// An MT940 export of `lines` credits whose references begin with `mark`
// (about 40 bytes a line).
std::string mt940(int lines, std::string_view mark) {
  std::string out = ":20:STARTUMS\r\n:25:AT611904300234573201\r\n:28C:1/1\r\n:60F:C240101EUR0,00\r\n";
  out.reserve(static_cast<size_t>(lines) * 44 + 128);
  for (int i = 0; i < lines; ++i) {
    out += fmt::format(":61:2403{:02d}C{},{:02d}NTRF{}{}\r\n:86:Zahlung {}\r\n", 1 + i % 28, 1 + i % 900, i % 100,
                       mark, i, i);
  }
  return out + "-\r\n";
}

// kB of the process's resident set: the current one or its peak.
int64_t residentKB(std::string_view which) {
  std::FILE* f = std::fopen("/proc/self/status", "r");
  if (!f) return -1;
  char line[256];
  int64_t kb = -1;
  while (std::fgets(line, sizeof line, f)) {
    if (std::string_view(line).starts_with(which)) kb = std::atoll(line + which.size() + 1);
  }
  std::fclose(f);
  return kb;
}

// Large MT940 imports through the API chain: the memory one import takes
// per MB of its file (peak resident set over the resident set before), its
// rate, and the latency of light reads (GET /v1/org/config, and the
// settings read from the database) while four imports are sent at once (two
// run, the others are turned away after their wait). Goal: p99 under 50 ms.
void BM_ParallelMT940Imports(benchmark::State& state) {
  const int kLines = ::daze::bench::sized(300000, 2000);
  inProcessAPI api;
  if (!api.failed.empty()) return state.SkipWithError(api.failed.c_str());
  auto call = [&](std::string method, std::string_view target, std::string body, std::string content_type) {
    return api.Call(std::move(method), target, std::move(body), std::move(content_type));
  };
  const std::string type = "multipart/form-data; boundary=" + std::string(kBoundary);
  auto form = [](const std::string& file) {
    return "--" + std::string(kBoundary) +
           "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"m.sta\"\r\n"
           "Content-Type: application/octet-stream\r\n\r\n" +
           file + "\r\n--" + std::string(kBoundary) + "--\r\n";
  };
  for (auto _ : state) {
    // One import alone: memory and rate.
    std::string body = form(mt940(kLines, "A"));
    const double mb = static_cast<double>(body.size()) / 1e6;
    std::FILE* reset = std::fopen("/proc/self/clear_refs", "w");
    if (reset) {
      std::fputs("5", reset);
      std::fclose(reset);
    }
    const int64_t before = residentKB("VmRSS");
    auto t0 = Clock::now();
    http::Response one = call("POST", "/v1/bank/statements", std::move(body), type);
    const double one_ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
    const int64_t peak = residentKB("VmHWM");
    if (one.status != 200) return state.SkipWithError(one.body.c_str());
    const double mb_per_mb = static_cast<double>(peak - before) / 1000 / mb;

    // Four at once, and light reads meanwhile.
    std::vector<std::string> bodies;
    for (const char* mark : {"B", "C", "D", "E"}) bodies.push_back(form(mt940(kLines, mark)));
    std::atomic<int> running{4};
    std::vector<int> statuses(4);
    std::vector<std::thread> imports;
    for (int i = 0; i < 4; i++) {
      imports.emplace_back([&, i] {
        statuses[i] = call("POST", "/v1/bank/statements", std::move(bodies[i]), type).status;
        --running;
      });
    }
    // The organisation's configuration (cached) and its settings (a query),
    // in turn.
    std::vector<double> light, query;
    for (int turn = 0; running.load() > 0; turn++) {
      auto l0 = Clock::now();
      http::Response r = call("GET", turn % 2 ? "/v1/org/settings" : "/v1/org/config", "", "");
      (turn % 2 ? query : light).push_back(std::chrono::duration<double, std::milli>(Clock::now() - l0).count());
      if (r.status != 200) return state.SkipWithError(r.body.c_str());
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    for (auto& t : imports) t.join();
    std::sort(light.begin(), light.end());
    std::sort(query.begin(), query.end());
    auto pct = [](const std::vector<double>& v, double q) {
      return v.empty() ? 0 : v[std::min(v.size() - 1, size_t(q * v.size()))];
    };
    auto at = [&](double q) { return pct(light, q); };
    int ok = 0, busy = 0;
    for (int st : statuses) {
      if (st == 200) ++ok;
      if (st == 503) ++busy;
    }
    state.counters["mb_per_input_mb"] = mb_per_mb;
    state.counters["rows_per_s"] = kLines / (one_ms / 1000);
    state.counters["light_p99_ms"] = at(0.99);
    state.counters["query_p99_ms"] = pct(query, 0.99);
    std::printf("MT940 of %d lines (%.1f MB): one import %.0f ms (%.0f rows/s), peak memory %.0f MB over %.0f MB "
                "before (%.1f MB per MB of input); four at once: %d imported, %d turned away (503); light read "
                "during them: %zu calls, p50 %.1f ms, p99 %.1f ms, max %.1f ms; the settings: %zu calls, "
                "p50 %.1f ms, p99 %.1f ms, max %.1f ms\n",
                kLines, mb, one_ms, kLines / (one_ms / 1000), static_cast<double>(peak - before) / 1000,
                static_cast<double>(before) / 1000, mb_per_mb, ok, busy, light.size(), at(0.5), at(0.99),
                light.empty() ? 0 : light.back(), query.size(), pct(query, 0.5), pct(query, 0.99),
                query.empty() ? 0 : query.back());
  }
}
BENCHMARK(BM_ParallelMT940Imports)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace daze::frame

BENCHMARK_MAIN();
