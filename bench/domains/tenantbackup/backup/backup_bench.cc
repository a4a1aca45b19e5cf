// The tenant export against the bare tools on the same data: pg_dump -Fc,
// one COPY ... TO STDOUT per table through psql, and zip -0 of the blob
// files; and the restore of its archive against pg_restore of its dump. A generated tenant on the migrated schema: rows spread over four
// wide tables beside the (empty) product tables, and blob files of 100 KB.
//
// Figures per size: the export's MB/s (archive bytes over wall time), the
// ratio of its time to the sum of the tools' times (goal: at most 1.3), and
// its peak resident memory above the process's resident size before it and
// the process's whole peak during it (neither may grow with the tenant).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <sstream>

#include "benchlib/stats.h"
#include "domains/tenantbackup/backup/internal.h"
#include "domains/tenantbackup/control.h"
#include "net/http/http.h"
#include "sandbox/proc/proc.h"
#include "testlib/controlfake/controlfake.h"
#include "testlib/dbtest.h"

namespace daze {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// A sink that counts and drops.
class Discard final : public backup::Sink {
 public:
  uint64_t bytes = 0;
  Error Write(std::string_view data) override {
    bytes += data.size();
    return {};
  }
};

int64_t StatusKiB(const char* key) {
  std::ifstream in("/proc/self/status");
  for (std::string line; std::getline(in, line);) {
    if (line.rfind(key, 0) == 0) return std::atoll(line.c_str() + std::strlen(key));
  }
  return -1;
}

// Resets the peak resident size to the current one.
void ResetPeak() { std::ofstream("/proc/self/clear_refs") << "5"; }

double Seconds(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

void Check(bool ok, const std::string& what) {
  if (!ok) {
    std::fprintf(stderr, "bench_backup: %s\n", what.c_str());
    std::exit(1);
  }
}

struct Tenant {
  std::unique_ptr<pgtest::Database> db;
  std::unique_ptr<dbx::Pool> pool;
  std::string dir;  // blob store root under it
  std::unique_ptr<blob::Store> store;
  std::string url;
  ~Tenant() {
    pool.reset();
    db.reset();
    if (!dir.empty()) fs::remove_all(dir);
  }
};

// The four wide tables of the generated tenant.
std::string BenchTables(int per) {
  std::string sql;
  for (int i = 0; i < 4; ++i) {
    sql += fmt::format(
        "CREATE TABLE bench_rows_{0} (id uuid PRIMARY KEY, name text NOT NULL, note text, amount numeric(14,2),"
        " qty bigint, booked date, created_at timestamptz NOT NULL, attrs jsonb, done boolean);",
        i);
    if (per > 0) {
      sql += fmt::format(
          "INSERT INTO bench_rows_{0} SELECT gen_random_uuid(), 'Firma ' || g || ' Bau GmbH',"
          " CASE WHEN g % 3 = 0 THEN NULL ELSE 'Leistung ' || md5(g::text) || ', Position \"' || g % 97 || '\"' END,"
          " (g * 13.37)::numeric(14,2), g, DATE '2020-01-01' + g % 2000, now() - g * interval '1 minute',"
          " jsonb_build_object('k', g, 'tag', 'v' || g % 10), g % 2 = 0 FROM generate_series(1, {1}) g;",
          i, per);
    }
  }
  return sql;
}

// A migrated database holding the four tables with `rows` rows over them,
// and its own blob store.
std::unique_ptr<Tenant> NewTenant(int rows, std::string_view prefix) {
  auto t = std::make_unique<Tenant>();
  auto db = dbtest::Migrated();
  Check(db.ok(), "database");
  t->db = std::move(*db);
  auto pool = dbtest::OpenPool(*t->db);
  Check(pool.ok(), "pool");
  t->pool = std::move(*pool);
  auto dir = proc::MakeTempDir(prefix);
  Check(dir.ok(), "temp dir");
  t->dir = *dir;
  t->store = std::make_unique<blob::Store>(t->dir + "/blobs");
  const auto& c = t->db->cluster();
  t->url = fmt::format("postgres://{}@{}:{}/{}", c.app_role, http::QueryEscape(c.host), c.port, t->db->name());
  Check(!pgtest::Exec(t->db->Dsn(), BenchTables(rows / 4)), "rows");
  return t;
}

// A restore's target: the four tables empty.
std::unique_ptr<Tenant> MakeTarget() { return NewTenant(0, "bench-restore-"); }

// `rows` rows over four tables and `blobs` blob files of 100 KB.
std::unique_ptr<Tenant> MakeTenant(int rows, int blobs) {
  auto t = NewTenant(rows, "bench-backup-");

  std::mt19937_64 rng(42);
  std::string content(100 * 1024, '\0');
  std::string values;
  for (int i = 0; i < blobs; ++i) {
    for (size_t k = 0; k < content.size(); k += 8) {
      uint64_t x = rng();
      std::memcpy(content.data() + k, &x, 8);
    }
    auto put = t->store->Put(Context::Background(), content);
    Check(put.ok(), "blob");
    values += fmt::format("{}(gen_random_uuid(), '{}', {}, NULL, now())", values.empty() ? "" : ",", put->key,
                          content.size());
  }
  if (!values.empty()) Check(!pgtest::Exec(t->db->Dsn(), "INSERT INTO blob VALUES " + values), "blob rows");
  Check(!pgtest::Exec(t->db->Dsn(), "ANALYZE"), "analyze");
  return t;
}

int Run(const std::vector<std::string>& argv, const std::vector<std::string>& env = {}) {
  proc::Command cmd;
  cmd.path = backup::lookPath(argv[0]);
  Check(!cmd.path.empty(), argv[0] + " not found");
  cmd.args.assign(argv.begin() + 1, argv.end());
  cmd.env = {std::string("PATH=") + std::getenv("PATH")};
  cmd.env.insert(cmd.env.end(), env.begin(), env.end());
  proc::Outcome o = proc::Run(Context::Background(), cmd);
  if (o.err) std::fprintf(stderr, "%s: %s\n", argv[0].c_str(), o.err.message().c_str());
  return o.err ? 1 : 0;
}

// The bare tools on the tenant: seconds of each.
std::map<std::string, double> Tools(Tenant& t, const std::vector<std::string>& tables) {
  std::map<std::string, double> out;
  const auto& c = t.db->cluster();
  const std::vector<std::string> conn = {"--host=" + c.host, "--port=" + c.port, "--username=" + c.app_role,
                                         "--dbname=" + t.db->name()};
  const std::string dump = t.dir + "/tool.dump";
  auto t0 = Clock::now();
  std::vector<std::string> argv = {"pg_dump", "--format=custom", "--file=" + dump};
  argv.insert(argv.end(), conn.begin(), conn.end());
  Check(Run(argv) == 0, "pg_dump");
  out["pg_dump"] = Seconds(t0);
  fs::remove(dump);

  // One psql session, one COPY per table, the output into a file.
  const std::string script = t.dir + "/copy.sql";
  {
    std::ofstream s(script);
    for (const std::string& table : tables) {
      s << "\\copy " << backup::quoteIdent(table) << " TO '" << t.dir << "/copy.csv' (FORMAT csv, HEADER)\n";
    }
  }
  t0 = Clock::now();
  argv = {"psql", "-X", "-q", "-v", "ON_ERROR_STOP=1", "-f", script};
  argv.insert(argv.end(), conn.begin(), conn.end());
  Check(Run(argv) == 0, "psql");
  out["psql_copy"] = Seconds(t0);
  fs::remove(t.dir + "/copy.csv");

  t0 = Clock::now();
  Check(Run({"sh", "-c", "cd '" + t.dir + "' && zip -0 -q -r tool.zip blobs"}) == 0, "zip");
  out["zip0"] = Seconds(t0);
  fs::remove(t.dir + "/tool.zip");
  return out;
}

// 50,000 rows with 500 blobs and 200,000 with 2,000; a smoke run's tenant
// is small.
void tenantSizes(benchmark::internal::Benchmark* b) {
  if (bench::smoke()) {
    b->Args({1000, 10});
    return;
  }
  b->Args({50000, 500})->Args({200000, 2000});
}

void BM_ExportVsTools(benchmark::State& state) {
  const int rows = static_cast<int>(state.range(0));
  const int blobs = static_cast<int>(state.range(1));
  const char* r = std::getenv("DAZE_BENCH_ROUNDS");
  const int rounds = r ? std::max(1, std::atoi(r)) : 3;
  auto tenant = MakeTenant(rows, blobs);
  backup::Options opts{.DB = tenant->pool.get(), .DumpDSN = tenant->url, .Blobs = tenant->store.get(),
                       .Slug = "bench", .BinaryVersion = "bench", .SecretKey = ""};
  auto tables = backup::archiveTables(Context::Background(), *tenant->pool);
  Check(tables.ok(), "tables");

  for (auto _ : state) {
    std::vector<double> exports, tools, peaks, hwm;
    uint64_t bytes = 0;
    for (int i = 0; i < rounds; ++i) {
      Discard sink;
      const int64_t base = StatusKiB("VmRSS:");
      ResetPeak();
      auto t0 = Clock::now();
      auto m = backup::Export(Context::Background(), sink, opts);
      const double s = Seconds(t0);
      Check(m.ok(), m.ok() ? "" : m.error().message());
      hwm.push_back(static_cast<double>(StatusKiB("VmHWM:")) / 1024.0);
      peaks.push_back(hwm.back() - static_cast<double>(base) / 1024.0);
      exports.push_back(s);
      bytes = sink.bytes;
      auto parts = Tools(*tenant, *tables);
      double sum = 0;
      for (const auto& [name, sec] : parts) {
        sum += sec;
        state.counters[name + "_s"] = sec;
      }
      tools.push_back(sum);
    }
    const double ex = bench::percentile(exports, 0.5);
    const double tl = bench::percentile(tools, 0.5);
    state.SetIterationTime(ex);
    state.counters["export_s"] = ex;
    state.counters["tools_s"] = tl;
    state.counters["ratio"] = ex / tl;
    state.counters["MB_per_s"] = static_cast<double>(bytes) / 1e6 / ex;
    state.counters["archive_MB"] = static_cast<double>(bytes) / 1e6;
    state.counters["peak_MiB"] = *std::max_element(peaks.begin(), peaks.end());
    state.counters["rss_peak_MiB"] = *std::max_element(hwm.begin(), hwm.end());
  }
}
BENCHMARK(BM_ExportVsTools)
    ->Apply(tenantSizes)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);

// The backup push on loopback: the export streamed through the pipe into
// the control plane's upload (the fake control plane counts and drops the
// body), beside the export into a discarding sink. Figures: both rates, the
// push's share of the export's rate (goal: at least 0.9) and the push's peak
// resident memory above the resident size before it (must not grow with the
// tenant).
void BM_PushVsExport(benchmark::State& state) {
  const int rows = static_cast<int>(state.range(0));
  const int blobs = static_cast<int>(state.range(1));
  const char* r = std::getenv("DAZE_BENCH_ROUNDS");
  const int rounds = r ? std::max(1, std::atoi(r)) : 3;
  auto tenant = MakeTenant(rows, blobs);
  backup::Options opts{.DB = tenant->pool.get(), .DumpDSN = tenant->url, .Blobs = tenant->store.get(),
                       .Slug = "bench", .BinaryVersion = "bench", .SecretKey = ""};
  auto fake = controlfake::Fake::Start("bench-token");
  Check(fake.ok(), "control plane");
  (*fake)->DiscardUploads(true);
  const controlplane::Client cp = controlplane::New((*fake)->URL(), "bench-token");

  for (auto _ : state) {
    std::vector<double> exports, pushes, peaks;
    uint64_t bytes = 0;
    for (int i = 0; i < rounds; ++i) {
      Discard sink;
      auto t0 = Clock::now();
      auto m = backup::Export(Context::Background(), sink, opts);
      exports.push_back(Seconds(t0));
      Check(m.ok(), m.ok() ? "" : m.error().message());
      bytes = sink.bytes;

      const int64_t base = StatusKiB("VmRSS:");
      ResetPeak();
      t0 = Clock::now();
      Error e = tenantbackup::PushBackup(Context::Background(), cp, opts);
      pushes.push_back(Seconds(t0));
      Check(!e, e ? e.message() : "");
      peaks.push_back(static_cast<double>(StatusKiB("VmHWM:") - base) / 1024.0);
    }
    const double ex = bench::percentile(exports, 0.5);
    const double pu = bench::percentile(pushes, 0.5);
    state.SetIterationTime(pu);
    state.counters["export_MB_per_s"] = static_cast<double>(bytes) / 1e6 / ex;
    state.counters["push_MB_per_s"] = static_cast<double>(bytes) / 1e6 / pu;
    state.counters["push_share"] = ex / pu;
    state.counters["archive_MB"] = static_cast<double>(bytes) / 1e6;
    state.counters["push_peak_MiB"] = *std::max_element(peaks.begin(), peaks.end());
  }
}
BENCHMARK(BM_PushVsExport)
    ->Apply(tenantSizes)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);
// The restore of the tenant's archive into a fresh database against
// pg_restore --data-only of the same dump with one and with eight jobs (the
// replication role set, as the restore loads), each into a fresh database
// whose migrated rows were cleared first (outside the time). No blobs: the
// figures are the database load's.
void BM_RestoreVsPgRestore(benchmark::State& state) {
  const int rows = static_cast<int>(state.range(0));
  const char* r = std::getenv("DAZE_BENCH_ROUNDS");
  const int rounds = r ? std::max(1, std::atoi(r)) : 3;
  auto tenant = MakeTenant(rows, 0);
  backup::Options opts{.DB = tenant->pool.get(), .DumpDSN = tenant->url, .Blobs = tenant->store.get(),
                       .Slug = "bench", .BinaryVersion = "bench", .SecretKey = ""};
  const std::string archive = tenant->dir + "/tenant.zip";
  {
    int fd = ::open(archive.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    Check(fd >= 0, "archive file");
    zipx::FdSink sink(fd);
    auto m = backup::Export(Context::Background(), sink, opts);
    Check(m.ok(), m.ok() ? "" : m.error().message());
    ::close(fd);
  }
  const std::string dump = tenant->dir + "/db.dump";
  {
    auto zr = zipx::Reader::OpenFile(archive);
    Check(zr.ok(), "open archive");
    int fd = ::open(dump.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    Check(fd >= 0, "dump file");
    zipx::FdSink sink(fd);
    for (size_t i = 0; i < zr->Count(); ++i) {
      if (zr->Stat(i)->name == "db.dump") {
        Check(!zr->Stream(i, [&](std::string_view p) { return sink.Write(p); }), "extract dump");
      }
    }
    ::close(fd);
  }
  const uint64_t archive_size = fs::file_size(archive);

  for (auto _ : state) {
    std::vector<double> restores, one, eight;
    for (int i = 0; i < rounds; ++i) {
      {
        auto target = MakeTarget();
        backup::Options to{.DB = target->pool.get(), .Blobs = target->store.get()};
        int fd = ::open(archive.c_str(), O_RDONLY | O_CLOEXEC);
        auto t0 = Clock::now();
        auto rep = backup::Import(Context::Background(), fd, archive_size, to);
        restores.push_back(Seconds(t0));
        ::close(fd);
        Check(rep.ok(), rep.ok() ? "" : rep.error().message());
        Check(rep->Mismatches.empty(), "restore mismatches");
      }
      for (int jobs : {1, 8}) {
        auto target = MakeTarget();
        auto tables = backup::archiveTables(Context::Background(), *target->pool);
        Check(tables.ok(), "tables");
        std::string list;
        for (const std::string& t : *tables) list += (list.empty() ? "" : ", ") + backup::quoteIdent(t);
        Check(!pgtest::Exec(target->db->Dsn(), "TRUNCATE " + list + " RESTART IDENTITY"), "truncate");
        const auto& c = target->db->cluster();
        auto t0 = Clock::now();
        Check(Run({"pg_restore", "--data-only", "--no-owner", fmt::format("--jobs={}", jobs), "--host=" + c.host,
                   "--port=" + c.port, "--username=" + c.app_role, "--dbname=" + target->db->name(), dump},
                  {"PGOPTIONS=-c session_replication_role=replica"}) == 0,
              "pg_restore");
        (jobs == 1 ? one : eight).push_back(Seconds(t0));
      }
    }
    const double rs = bench::percentile(restores, 0.5);
    const double j1 = bench::percentile(one, 0.5);
    const double j8 = bench::percentile(eight, 0.5);
    state.SetIterationTime(rs);
    state.counters["restore_s"] = rs;
    state.counters["pg_restore_j1_s"] = j1;
    state.counters["pg_restore_j8_s"] = j8;
    state.counters["ratio_j1"] = rs / j1;
    state.counters["ratio_j8"] = rs / j8;
    state.counters["restore_rows_per_s"] = rows / rs;
    state.counters["j1_rows_per_s"] = rows / j1;
    state.counters["j8_rows_per_s"] = rows / j8;
    state.counters["dump_MB"] = static_cast<double>(fs::file_size(dump)) / 1e6;
  }
}
BENCHMARK(BM_RestoreVsPgRestore)
    ->Apply([](benchmark::internal::Benchmark* b) {
      if (bench::smoke()) {
        b->Arg(5000);
      } else {
        b->Arg(500000)->Arg(2500000);
      }
    })
    ->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

}  // namespace
}  // namespace daze

BENCHMARK_MAIN();
