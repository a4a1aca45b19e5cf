// IssueInvoice end to end on the test cluster (needs the test command's
// environment: DAZE_TEST_PGHOST, ...): load, the year rule in a fresh
// interpreter, totals, snapshot build and JSON, every write and the commit,
// for an outgoing invoice of 10 lines in two VAT groups.
//
// Reported: p50/p99 of issues spaced 50 ms and 150 ms apart and back to
// back; where the time of an issue goes, statement by statement, back to
// back and 150 ms apart; the script run alone and the snapshot build (with
// its JSON) alone; issues per second from 1 and from 4 threads (they queue
// at the range's state row).
//
// The invoices are issued on the server the process assembles
// (assembly::NewWithOptions), so that every registration the issue relies
// on (document kinds, the readers of projects, ...) is made as in the
// daemon.
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <time.h>

#include <atomic>
#include <filesystem>
#include <chrono>
#include <cstdlib>
#include <map>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "assembly/assembly.h"
#include "benchlib/stats.h"
#include "config/conf/binder.h"
#include "data/blob/blob.h"
#include "base/ids/ids.h"
#include "data/dbx/dbx.h"
#include "data/dbx/handle.h"
#include "data/dbx/pipeline.h"
#include "data/dbx/tx.h"
#include "directory/partyrecords/sql/queries.h"
#include "domains/documents/docbase/writes.h"
#include "domains/documents/doccore/document.h"
#include "domains/documents/doccore/snapshot.h"
#include "domains/invoicing/invoicestore/invoice.h"
#include "domains/invoicing/invoicestore/invoice_kind.h"
#include "domains/invoicing/invoicestore/sql/queries.h"
#include "domains/numbering/numbers/numbers.h"
#include "domains/parties/partystore/sql/queries.h"
#include "testlib/dbtest.h"

namespace daze::doccore {
namespace {

using bench::percentile;
using invoicestore::InvoiceService;
using invoicestore::NewInvoiceService;
using invoicestore::buildInvoiceSnapshot;
using invoicestore::computeStoredInvoiceTotals;
using invoicestore::issueInvoice;
using invoicestore::loadInvoice;

using namespace std::chrono;
using Clock = steady_clock;

const int kSpaced = bench::sized(200, 2);
const int kBackToBack = bench::sized(500, 2);
// This count is per thread, so throughput creates threads * kPerThread invoices. With 150, the run
// with one thread issues 150 and the run with four issues 600.
const int kPerThread = bench::sized(150, 2);
const int kRepeat = bench::sized(500, 2);
// The spacing of the issues of a quiet office: each one finds caches and
// the connection gone cold.
constexpr milliseconds kSlowPause{150};
const int kSlow = bench::sized(100, 2);
const int kTimed = bench::sized(50, 2);

// Members go in reverse order of declaration, so the pool is gone before the database it connects
// to. The unique_ptrs also keep the pool at one address when the setup is moved, which matters
// because the server was built on *pool.
struct IssueSetup {
  std::unique_ptr<pgtest::Database> db;
  std::unique_ptr<dbx::Pool> pool;
  std::string blobs;
  // The server as the process assembles it: its registrations are the
  // process's.
  std::unique_ptr<assembly::Server> server;
  std::string project, company;
  // Empty means the setup is complete. Otherwise it holds the message of the first step that
  // failed, and the members after that step are unset, so callers check it before using anything
  // else.
  std::string error;

  IssueSetup() = default;
  // The declared destructor suppresses the implicit move constructor and the unique_ptr members
  // rule out copying, so openIssue could not return a setup by value without this.
  IssueSetup(IssueSetup&&) = default;
  ~IssueSetup() {
    // The server was given a store on the blobs directory, so it is destroyed before that
    // directory is removed. Left to the normal member order, it would outlive its files.
    server.reset();
    if (!blobs.empty()) std::filesystem::remove_all(blobs);
  }
};

IssueSetup openIssue() {
  IssueSetup s;
  auto db = dbtest::Migrated();
  // The comma expression stores the message first and then returns the setup. Its operand is not
  // moved implicitly, hence the std::move; the type cannot be copied. Every later step fails the
  // same way, and the destructor clears up whatever had been built by then.
  if (!db.ok()) return s.error = db.error().message(), std::move(s);
  s.db = std::move(*db);
  auto pool = dbx::Pool::OpenUnmigrated(Context::Background(), s.db->Dsn(), dbx::PoolConfig{8, 8, {}, {}});
  if (!pool.ok()) return s.error = pool.error().message(), std::move(s);
  s.pool = std::move(*pool);
  std::string tmpl = (std::filesystem::temp_directory_path() / "daze-bench-blobs-XXXXXX").string();
  // mkdtemp replaces the XXXXXX in the string's own buffer, so afterwards tmpl holds the real
  // path. blobs is set only once the directory exists, so the destructor has nothing to remove
  // when this step fails.
  if (mkdtemp(tmpl.data()) == nullptr) return s.error = "no temporary directory", std::move(s);
  s.blobs = tmpl;
  // The benchmark never calls this server. It is kept alive for what building it registers, while
  // BM_IssueInvoice makes its own InvoiceService on the same pool.
  s.server = assembly::NewWithOptions(*s.pool, "off", blob::Store(s.blobs), conf::Defaults<processconfig::Config>());
  s.project = ids::New();
  auto r = s.pool->Exec(Context::Background(), "INSERT INTO project (id, number, name, created_at, updated_at) "
                                               "VALUES ('" + s.project + "', 'P-1', 'Wohnbau', now(), now())");
  if (!r.ok()) return s.error = r.error().message(), std::move(s);
  const dbx::Handle q = dbx::Handle(*s.pool);
  const Context ctx = Context::Background();
  const SysTime now = Now();
  const std::string address = ids::New(), addressee = ids::New();
  s.company = ids::New();
  const partyrecords::sql::Queries rows(q.db());
  // The three rows are written in the order of their references: the addressee names the address,
  // and the company names the addressee.
  auto a = rows.UpsertAddress(ctx, {.ID = address, .Street = "Ring 1", .PostalCode = "1010", .City = "Wien",
                                    .Country = "Österreich", .CreatedAt = now, .UpdatedAt = now});
  if (!a.ok()) return s.error = a.error().message(), std::move(s);
  auto ad = rows.UpsertAddressee(ctx, {.ID = addressee, .Name = "Bau GmbH", .VatID = "ATU12345678",
                                       .AddressID = address, .CreatedAt = now, .UpdatedAt = now});
  if (!ad.ok()) return s.error = ad.error().message(), std::move(s);
  auto c = partystore::sql::Queries(q.db()).UpsertCompany(
      ctx, {.ID = s.company, .AddresseeID = addressee, .CreatedAt = now, .UpdatedAt = now});
  if (!c.ok()) return s.error = c.error().message(), std::move(s);
  return s;
}

// Open invoices of 10 lines, 5 at 20 % and 5 at 10 % VAT.
Result<std::vector<std::string>> invoices(const InvoiceService& svc, const IssueSetup& s, int n) {
  // One input serves all n invoices, so they have the same lines, recipient and terms, and
  // differences between timings do not come from the content.
  invoicemodel::InvoiceInput in{.ProjectID = s.project,
                                .RecipientCompanyID = s.company,
                                .Subject = "Ausbau",
                                .Language = "de",
                                .SkontoBp = 200,
                                .SkontoDays = 10};
  for (int i = 0; i < 10; i++) {
    // Amounts rise from 12345 to 123450 cents and add up to 678975. Even i gets 20 %, so positions
    // 1, 3, 5, 7 and 9 make a group of 308625 cents, and the other five make one of 370350 cents
    // at 10 %.
    in.Lines.push_back({.Position = std::to_string(i + 1),
                        .Body = "Leistung " + std::to_string(i + 1),
                        .AmountCents = 12345 * (i + 1),
                        .VatBp = i % 2 == 0 ? 2000 : 1000});
  }
  std::vector<std::string> out;
  for (int i = 0; i < n; i++) {
    auto r = svc.CreateInvoice(Context::Background(), in);
    if (!r.ok()) return r.error();
    out.push_back(r->Invoice.ID);
  }
  return out;
}

// This clock advances only while the calling thread runs. Waiting for the server, and work done on
// other threads, does not count. Only the difference of two readings taken on the same thread
// means anything.
double threadCpuMs() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) * 1e-6;
}

// Wall and calling-thread CPU milliseconds per issue.
struct Timings {
  // Both vectors get one entry per issue, so the same index refers to the same invoice.
  std::vector<double> ms, cpu_ms;
};

// Issues each invoice, pausing before each.
Result<Timings> issueAll(const InvoiceService& svc, const std::vector<std::string>& ids, milliseconds pause) {
  Timings t;
  for (const std::string& id : ids) {
    // The pause lies before both clock readings, so it cools the caches and the connection without
    // being counted itself.
    if (pause.count() > 0) std::this_thread::sleep_for(pause);
    const double cpu0 = threadCpuMs();
    auto t0 = Clock::now();
    auto r = svc.IssueInvoice(Context::Background(), id, "", Now());
    t.ms.push_back(duration<double, std::milli>(Clock::now() - t0).count());
    t.cpu_ms.push_back(threadCpuMs() - cpu0);
    // The first failure ends the run and drops the timings gathered so far, so a returned Timings
    // has an entry for every ID.
    if (!r.ok()) return r.error();
  }
  return t;
}

// Issues per second from `threads` threads over their own invoices.
Result<double> throughput(const InvoiceService& svc, const IssueSetup& s, int threads) {
  // The invoices are created before the clock starts, so only issuing them counts towards the
  // rate.
  auto ids = invoices(svc, s, threads * kPerThread);
  if (!ids.ok()) return ids.error();
  std::atomic<int> failed{0};
  auto t0 = Clock::now();
  std::vector<std::thread> ts;
  for (int t = 0; t < threads; t++) {
    // t is captured by value because the loop goes on changing it. The rest is captured by
    // reference, which holds because every thread is joined before this function returns.
    ts.emplace_back([&, t] {
      // The threads take the list in strides: of four, thread 1 issues indexes 1, 5, 9 and so on.
      // No invoice is issued twice, and each thread gets exactly kPerThread of them.
      for (int i = t; i < static_cast<int>(ids->size()); i += threads) {
        // A thread has no way to return an error, so it counts the failure and goes on. The check
        // after the joins then rejects the whole measurement, as a rate that includes failed
        // issues would mean nothing.
        if (!svc.IssueInvoice(Context::Background(), (*ids)[i], "", Now()).ok()) failed++;
      }
    });
  }
  for (std::thread& th : ts) th.join();
  const double secs = duration<double>(Clock::now() - t0).count();
  if (failed > 0) return Error::New("issues failed");
  return static_cast<double>(ids->size()) / secs;
}

// Where the time of an issue goes: each issue in a transaction of its own
// whose statements wait one by one, pausing before each issue; the
// statements summed by name (with the begin and the commit) and averaged
// over the issues, the slowest first.
Result<std::string> statementTimes(dbx::Pool& pool, const numbers::Numbering& numbering,
                                   const std::vector<std::string>& ids, milliseconds pause) {
  const Context ctx = Context::Background();
  std::map<std::string, double> by_statement;
  double total = 0;
  for (const std::string& id : ids) {
    if (pause.count() > 0) std::this_thread::sleep_for(pause);
    const auto t0 = Clock::now();
    // The transaction is opened here and issueInvoice called directly, not through the service, so
    // that the wrapper below can stand between the issue and its connection.
    auto tx = pool.Begin(ctx);
    if (!tx.ok()) return tx.error();
    const auto began = Clock::now();
    // A new wrapper for each issue starts from empty sums, so adding ms_by_name to by_statement at
    // the end counts each statement's time once.
    dbtest::Counting timing(**tx);
    const invoicestore::sql::Queries q(timing);
    searchindex::Indexer ix(q);
    auto r = issueInvoice(ctx, q, ix, numbering, id, "", Now());
    if (!r.ok()) return r.error();
    const auto committing = Clock::now();
    if (Error e = (*tx)->Commit(ctx)) return e;
    const auto t1 = Clock::now();
    // The total also covers the work between statements. If an issue takes 9 ms in all and 6 ms in
    // statements, BEGIN and COMMIT included, the other 3 ms were spent in this process.
    total += duration<double, std::milli>(t1 - t0).count();
    by_statement["BEGIN"] += duration<double, std::milli>(began - t0).count();
    by_statement["COMMIT"] += duration<double, std::milli>(t1 - committing).count();
    for (const auto& [name, ms] : timing.ms_by_name) by_statement[name] += ms;
  }
  const double n = static_cast<double>(ids.size());
  std::vector<std::pair<double, std::string>> slowest;
  double in_statements = 0;
  for (const auto& [name, ms] : by_statement) {
    // The mean is taken over issues, not executions, so a statement that runs twice in an issue
    // shows the time of both runs together. The time comes first in the pair because the sort goes
    // by it.
    slowest.emplace_back(ms / n, name);
    in_statements += ms / n;
  }
  // Sorting through reverse iterators leaves the vector in descending order.
  std::sort(slowest.rbegin(), slowest.rend());
  std::string out = fmt::format("per issue ({}): {:.2f} ms in all, {:.2f} ms in statements; slowest:",
                                pause.count() > 0 ? fmt::format("{} ms apart", pause.count()) : "back to back",
                                total / n, in_statements);
  for (const auto& [ms, name] : slowest) out += fmt::format(" {} {:.3f} ms;", name, ms);
  return out;
}

void BM_IssueInvoice(benchmark::State& state) {
  IssueSetup s = openIssue();
  // SkipWithError marks the benchmark as failed. The same pattern is used inside the state loop
  // below, where leaving early is allowed only after that call.
  if (!s.error.empty()) return state.SkipWithError(s.error.c_str());
  const numbers::Numbering numbering = numbers::Numbering::New();
  const InvoiceService svc = NewInvoiceService(*s.pool, numbering);
  const Context ctx = Context::Background();
  for (auto _ : state) {
    // Warm the statements, the interpreter and the range's rows.
    auto warm = invoices(svc, s, 20);
    if (!warm.ok()) return state.SkipWithError(warm.error().message().c_str());
    // The empty pause is zero, so these issues run back to back. Their timings are discarded.
    if (auto r = issueAll(svc, *warm, {}); !r.ok()) return state.SkipWithError(r.error().message().c_str());

    // All three sets are created before the first timed run, so no creation work falls between the
    // runs that are compared.
    auto spaced_ids = invoices(svc, s, kSpaced);
    auto b2b_ids = invoices(svc, s, kBackToBack);
    auto slow_ids = invoices(svc, s, kSlow);
    if (!spaced_ids.ok() || !b2b_ids.ok() || !slow_ids.ok()) return state.SkipWithError("creating invoices failed");
    auto spaced = issueAll(svc, *spaced_ids, milliseconds(50));
    auto b2b = issueAll(svc, *b2b_ids, {});
    auto slow = issueAll(svc, *slow_ids, kSlowPause);
    if (!spaced.ok() || !b2b.ok() || !slow.ok()) return state.SkipWithError("issue failed");

    // The year rule alone, as an allocation runs it.
    std::vector<double> script_ms;
    for (int i = 0; i < kRepeat; i++) {
      // The counter changes every round, so no two runs of the script get the same state. Round 7,
      // for example, passes {"counters":{"2025":7}}.
      const std::string st = "{\"counters\":{\"2025\":" + std::to_string(i) + "}}";
      auto t0 = Clock::now();
      auto r = numbering.Run(ctx, numbers::kYearRule, true,
                             {.Kind = "invoice",
                              .IssueDate = std::chrono::floor<std::chrono::days>(Now()),
                              .StateJSON = st});
      script_ms.push_back(duration<double, std::milli>(Clock::now() - t0).count());
      if (!r.ok()) return state.SkipWithError(r.error().message().c_str());
    }

    // The snapshot of one openIssue invoice, built and encoded, inside a
    // transaction that is rolled back.
    auto one = invoices(svc, s, 1);
    if (!one.ok()) return state.SkipWithError(one.error().message().c_str());
    std::vector<double> snapshot_ms;
    size_t snapshot_bytes = 0;
    Error err = dbx::InTx(ctx, *s.pool, {.name = "bench.issue"}, [&](const invoicestore::sql::Queries& q) -> Error {
      // Loading the invoice, its recipient and its totals happens once, outside the timed loop, so
      // the samples hold only the build and the encoding.
      auto rec = loadInvoice(ctx, q, one->front());
      if (!rec.ok()) return rec.error();
      auto recipient = resolveStoredRecipient(ctx, dbx::Handle(q.db()), rec->Invoice.RecipientCompanyID, std::nullopt);
      if (!recipient.ok()) return recipient.error();
      auto totals = computeStoredInvoiceTotals(ctx, q, recipient->CompanyID, *rec);
      if (!totals.ok()) return totals.error();
      for (int i = 0; i < kRepeat; i++) {
        auto t0 = Clock::now();
        auto snap = buildInvoiceSnapshot(ctx, q, totals->Prior, std::nullopt,
                                         {.Record = *rec, .Totals = totals->Totals, .Recipient = *recipient,
                                          .Number = "2025-0001", .IssueDate = "2025-03-14"});
        if (!snap.ok()) return snap.error();
        auto text = marshalIssuedSnapshot(*snap);
        snapshot_ms.push_back(duration<double, std::milli>(Clock::now() - t0).count());
        if (!text.ok()) return text.error();
        snapshot_bytes = text->size();
      }
      // Returning an error is what makes InTx roll back. This text is reached only after every
      // round has succeeded, so the check after the call can tell it from a real failure.
      return Error::New("rolled back on purpose");
    });
    if (err.message() != "rolled back on purpose") return state.SkipWithError(err.message().c_str());

    // The statements of one issue, and a bare round trip for scale.
    auto counted = invoices(svc, s, 1);
    if (!counted.ok()) return state.SkipWithError(counted.error().message().c_str());
    int statements = 0;
    {
      auto tx = s.pool->Begin(ctx);
      if (!tx.ok()) return state.SkipWithError(tx.error().message().c_str());
      // Without a pipeline every statement passes through this wrapper and is waited for, which
      // gives the full number for one issue.
      dbtest::Counting counting(**tx);
      const invoicestore::sql::Queries q(counting);
      searchindex::Indexer ix(q);
      auto r = issueInvoice(ctx, q, ix, numbering, counted->front(), "", Now());
      if (!r.ok()) return state.SkipWithError(r.error().message().c_str());
      if (Error e = (*tx)->Commit(ctx)) return state.SkipWithError(e.message().c_str());
      // BEGIN ran before the wrapper existed and COMMIT is called on the transaction itself, so
      // neither is in count.
      statements = counting.count + 2;  // with begin and commit
    }
    // How many of them the issue sends in its pipeline without waiting.
    int deferred = 0;
    {
      auto one_more = invoices(svc, s, 1);
      if (!one_more.ok()) return state.SkipWithError(one_more.error().message().c_str());
      auto tx = s.pool->Begin(ctx);
      if (!tx.ok()) return state.SkipWithError(tx.error().message().c_str());
      auto p = dbx::Pipeline::Start(ctx, **tx);
      if (!p.ok()) return state.SkipWithError(p.error().message().c_str());
      const invoicestore::sql::Queries q(**p);
      searchindex::Indexer ix(q);
      auto r = issueInvoice(ctx, q, ix, numbering, one_more->front(), "", Now());
      // The pipeline is ended before r is looked at, so an error from End is reported ahead of
      // issueInvoice's own result, and nothing is committed unless both succeeded.
      if (Error e = (*p)->End(ctx)) return state.SkipWithError(e.message().c_str());
      if (!r.ok()) return state.SkipWithError(r.error().message().c_str());
      deferred = (*p)->Deferred();
      if (Error e = (*tx)->Commit(ctx)) return state.SkipWithError(e.message().c_str());
    }
    // Where the time of an issue goes, back to back and spaced.
    for (milliseconds pause : {milliseconds(0), kSlowPause}) {
      // Each pass needs its own open invoices, because statementTimes commits the ones it issues.
      auto timed_ids = invoices(svc, s, kTimed);
      if (!timed_ids.ok()) return state.SkipWithError(timed_ids.error().message().c_str());
      auto breakdown = statementTimes(*s.pool, numbering, *timed_ids, pause);
      if (!breakdown.ok()) return state.SkipWithError(breakdown.error().message().c_str());
      std::printf("%s\n", breakdown->c_str());
    }

    std::vector<double> rtt_ms;
    for (int i = 0; i < kRepeat; i++) {
      auto t0 = Clock::now();
      dbx::Row row = s.pool->QueryRow(ctx, "SELECT 1");
      rtt_ms.push_back(duration<double, std::milli>(Clock::now() - t0).count());
      if (row.Err()) return state.SkipWithError(row.Err().message().c_str());
    }

    auto one_thread = throughput(svc, s, 1);
    auto four_threads = throughput(svc, s, 4);
    if (!one_thread.ok() || !four_threads.ok()) return state.SkipWithError("throughput run failed");

    // The setting is printed with the results because commit times depend heavily on whether the
    // server flushes to disk. If it cannot be read, a question mark is shown and the run still
    // counts.
    dbx::Row setting = s.pool->QueryRow(ctx, "SELECT current_setting('fsync')");
    const std::string fsync = setting.Err() ? "?" : std::string(setting.rows().Value(0));
    state.counters["spaced_p50_ms"] = percentile(spaced->ms, 0.5);
    state.counters["spaced_p99_ms"] = percentile(spaced->ms, 0.99);
    // The 150 in these two names is kSlowPause written out, while the printed line reads the
    // constant. A change of the constant needs new names here.
    state.counters["spaced150_p50_ms"] = percentile(slow->ms, 0.5);
    state.counters["spaced150_p99_ms"] = percentile(slow->ms, 0.99);
    // The two numbers come from different invoices of the same content, one issued without a
    // pipeline and one with it. With 14 statements of which 5 are deferred, 9 are waited for.
    state.counters["round_trips"] = statements - deferred;
    state.counters["b2b_p50_ms"] = percentile(b2b->ms, 0.5);
    state.counters["b2b_p99_ms"] = percentile(b2b->ms, 0.99);
    state.counters["b2b_cpu_p50_ms"] = percentile(b2b->cpu_ms, 0.5);
    state.counters["statements"] = statements;
    state.counters["deferred"] = deferred;
    state.counters["round_trip_p50_ms"] = percentile(rtt_ms, 0.5);
    state.counters["script_p50_ms"] = percentile(script_ms, 0.5);
    state.counters["snapshot_p50_ms"] = percentile(snapshot_ms, 0.5);
    state.counters["snapshot_bytes"] = static_cast<double>(snapshot_bytes);
    state.counters["issues_per_s_1"] = *one_thread;
    state.counters["issues_per_s_4"] = *four_threads;
    std::printf(
        "IssueInvoice (fsync=%s): spaced 50 ms p50 %.2f ms p99 %.2f ms; spaced %d ms p50 %.2f ms p99 %.2f ms; back to back p50 %.2f ms p99 %.2f ms "
        "(issuing thread's CPU p50 %.2f ms); script p50 %.3f ms; snapshot build+JSON p50 %.3f ms (%zu bytes); "
        "%d statements per issue (%d sent without waiting: %d round trips), bare round trip p50 %.3f ms; %.0f issues/s with 1 thread, %.0f with 4\n",
        fsync.c_str(), percentile(spaced->ms, 0.5), percentile(spaced->ms, 0.99), static_cast<int>(kSlowPause.count()),
        percentile(slow->ms, 0.5), percentile(slow->ms, 0.99), percentile(b2b->ms, 0.5),
        percentile(b2b->ms, 0.99), percentile(b2b->cpu_ms, 0.5), percentile(script_ms, 0.5),
        percentile(snapshot_ms, 0.5), snapshot_bytes, statements, deferred, statements - deferred, percentile(rtt_ms, 0.5), *one_thread, *four_threads);
  }
}
// One iteration is enough because the body does its own repeating, and more would repeat the whole
// series. The time the library reports is the wall time of everything together; the results are in
// the counters.
BENCHMARK(BM_IssueInvoice)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace daze::doccore
