// The tenant export against the bare tools on the same data: pg_dump -Fc,
// one COPY ... TO STDOUT per table through psql, and zip -0 of the blob
// files. A generated tenant on the migrated schema: rows spread over four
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

#include "backup/internal.h"
#include "http/http.h"
#include "../benchlib/stats.h"
#include "proc/proc.h"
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

// `rows` rows over four tables and `blobs` blob files of 100 KB.
std::unique_ptr<Tenant> MakeTenant(int rows, int blobs) {
  auto t = std::make_unique<Tenant>();
  auto db = dbtest::Migrated();
  Check(db.ok(), "database");
  t->db = std::move(*db);
  auto pool = dbtest::OpenPool(*t->db);
  Check(pool.ok(), "pool");
  t->pool = std::move(*pool);
  auto dir = proc::MakeTempDir("bench-backup-");
  Check(dir.ok(), "temp dir");
  t->dir = *dir;
  t->store = std::make_unique<blob::Store>(t->dir + "/blobs");
  const auto& c = t->db->cluster();
  t->url = fmt::format("postgres://{}@{}:{}/{}", c.app_role, http::QueryEscape(c.host), c.port, t->db->name());

  const int per = rows / 4;
  std::string sql;
  for (int i = 0; i < 4; ++i) {
    sql += fmt::format(
        "CREATE TABLE bench_rows_{0} (id uuid PRIMARY KEY, name text NOT NULL, note text, amount numeric(14,2),"
        " qty bigint, booked date, created_at timestamptz NOT NULL, attrs jsonb, done boolean);"
        "INSERT INTO bench_rows_{0} SELECT gen_random_uuid(), 'Firma ' || g || ' Bau GmbH',"
        " CASE WHEN g % 3 = 0 THEN NULL ELSE 'Leistung ' || md5(g::text) || ', Position \"' || g % 97 || '\"' END,"
        " (g * 13.37)::numeric(14,2), g, DATE '2020-01-01' + g % 2000, now() - g * interval '1 minute',"
        " jsonb_build_object('k', g, 'tag', 'v' || g % 10), g % 2 = 0 FROM generate_series(1, {1}) g;",
        i, per);
  }
  Check(!pgtest::Exec(t->db->Dsn(), sql), "rows");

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

int Run(const std::vector<std::string>& argv) {
  proc::Command cmd;
  cmd.path = backup::lookPath(argv[0]);
  Check(!cmd.path.empty(), argv[0] + " not found");
  cmd.args.assign(argv.begin() + 1, argv.end());
  cmd.env = {std::string("PATH=") + std::getenv("PATH")};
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
    ->Args({50000, 500})
    ->Args({200000, 2000})
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);

}  // namespace
}  // namespace daze

BENCHMARK_MAIN();
