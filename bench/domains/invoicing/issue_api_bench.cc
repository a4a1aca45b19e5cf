// POST /v1/invoices/{id}/issue through the whole chain as the process
// assembles it (assembly::NewWithOptions: every domain attached, every
// registration made), over one kept-alive loopback connection, for an
// outgoing invoice of 5 lines in two VAT groups among 18,000 invoices
// (DAZE_BENCH_INVOICES sets another count). Needs the test command's
// environment (DAZE_TEST_PGHOST, ...).
//
// Reported: p50/p99 of issues back to back and spaced 150 ms apart (the
// goal: p50 under 5 ms both ways), the statements, round trips and
// transactions of one issue as the process's connections counted them
// (dbx::Wire) and the load average at the start and the end.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "api/auth/auth.h"
#include "assembly/assembly.h"
#include "base/ids/ids.h"
#include "base/json/json.h"
#include "base/logging/logging.h"
#include "benchlib/stats.h"
#include "config/conf/binder.h"
#include "config/orgsettings/orgsettings.h"
#include "data/blob/blob.h"
#include "data/dbx/dbx.h"
#include "data/dbx/handle.h"
#include "data/dbx/wire.h"
#include "frame/chain.h"
#include "net/httpserver/public.h"
#include "net/httpserver/server.h"
#include "net/metrics/metrics.h"
#include "testlib/dbtest.h"

namespace daze::invoicing {
namespace {

using bench::percentile;
using namespace std::chrono;
using Clock = steady_clock;

// Slept before each spaced issue, outside the time measured for it.
constexpr milliseconds kSpacing{150};

// The string member `key` of the JSON object text; "" when it has none.
std::string member(const std::string& text, std::string_view key) {
  // Text that does not parse gives "" as well, and so does a member that is not a string.
  auto v = json::Parse(text);
  if (!v.ok()) return "";
  const std::string* s = v->Get(key).as_string();
  return s ? *s : "";
}

// One kept-alive HTTP/1.1 connection to 127.0.0.1:port.
class Connection {
 public:
  // A failed connect does not throw: fd_ goes back to -1, Send then answers status 0, and the
  // destructor has nothing to close.
  explicit Connection(int port) {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(port));
    if (connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
      close(fd_);
      fd_ = -1;
    }
    int one = 1;
    // Without this, Nagle's algorithm could hold back a small segment until the peer acknowledges
    // the one before, and that wait would show up in the measured times.
    if (fd_ >= 0) setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  }
  ~Connection() {
    if (fd_ >= 0) close(fd_);
  }
  // The object owns its descriptor; a copy would close the same one a second time.
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // The status and body of the answer; status 0 when the exchange failed.
  std::pair<int, std::string> Send(const std::string& method, const std::string& path, const std::string& body = "") {
    if (fd_ < 0) return {0, "not connected"};
    // Content-Length is sent even for an empty body, as 0, so the server knows at once that the
    // request is complete and does not wait for more.
    std::string req = method + " " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: " +
                      std::to_string(body.size()) + "\r\n";
    if (!body.empty()) req += "Content-Type: application/json\r\n";
    req += "\r\n" + body;
    // write may take only part of the request, so the loop goes on from the first byte not yet
    // sent.
    for (size_t at = 0; at < req.size();) {
      const ssize_t n = write(fd_, req.data() + at, req.size() - at);
      if (n <= 0) return {0, "write failed"};
      at += static_cast<size_t>(n);
    }
    size_t head_end;
    // Reads until the blank line that ends the head. Bytes of the body that arrive along with it
    // stay in in_ and are counted below.
    while ((head_end = in_.find("\r\n\r\n")) == std::string::npos) {
      if (!fill()) return {0, "connection closed in the head"};
    }
    const std::string head = in_.substr(0, head_end);
    // "HTTP/1.1 " is 9 characters long, so the code starts at index 9, and atoi stops at the space
    // after it. A head too short to hold a code gives 0, the same as a failed exchange.
    const int status = head.size() > 12 ? std::atoi(head.c_str() + 9) : 0;
    size_t length = 0;
    // Two spellings of the name are tried; with neither present the length stays 0 and the body is
    // empty. The leading line break makes the name match only at the start of a header line.
    for (const char* name : {"\r\nContent-Length: ", "\r\ncontent-length: "}) {
      if (size_t at = head.find(name); at != std::string::npos) length = std::stoul(head.substr(at + std::strlen(name)));
    }
    if (head.find("\r\nTransfer-Encoding: chunked") != std::string::npos ||
        head.find("\r\ntransfer-encoding: chunked") != std::string::npos) {
      // A large answer comes in chunks: each a hexadecimal size line and its
      // bytes, the last of size 0.
      in_.erase(0, head_end + 4);
      std::string answer;
      for (;;) {
        size_t eol;
        while ((eol = in_.find("\r\n")) == std::string::npos) {
          if (!fill()) return {0, "connection closed in a chunk's size"};
        }
        // For the size line "1a" the size is 26 and eol is 2, so the loop below waits for 2 + 2 +
        // 26 + 2 = 32 bytes: the size line, the chunk and the line break after each.
        const size_t size = std::stoul(in_.substr(0, eol), nullptr, 16);
        while (in_.size() < eol + 2 + size + 2) {
          if (!fill()) return {0, "connection closed in a chunk"};
        }
        answer.append(in_, eol + 2, size);
        // The chunk is dropped before the test for size 0, so the closing "0" and its blank line
        // are gone too and in_ begins with whatever follows this answer.
        in_.erase(0, eol + 2 + size + 2);
        if (size == 0) break;
      }
      return {status, std::move(answer)};
    }
    while (in_.size() < head_end + 4 + length) {
      if (!fill()) return {0, "connection closed in the body"};
    }
    std::string answer = in_.substr(head_end + 4, length);
    // Removes just this answer. Anything left in front would be read as the head of the next one
    // on the same connection.
    in_.erase(0, head_end + 4 + length);
    return {status, std::move(answer)};
  }

 private:
  // Adds one read of up to 64 KiB to in_. False means the peer closed the connection or the read
  // failed, which the callers turn into status 0.
  bool fill() {
    char buf[65536];
    const ssize_t n = read(fd_, buf, sizeof buf);
    if (n <= 0) return false;
    in_.append(buf, static_cast<size_t>(n));
    return true;
  }
  int fd_ = -1;
  // Bytes received but not yet consumed; they outlive a call to Send.
  std::string in_;
};

// The assembled chain behind a loopback listener on a migrated database
// that holds `count` invoices, a project and a company.
struct IssueWorld {
  // The order of the members matters, as they are destroyed from last to first: the listener goes
  // before the metrics and the chain it was given, and the pool before the database.
  std::unique_ptr<pgtest::Database> db;
  std::unique_ptr<dbx::Pool> pool;
  // Empty until the directory exists, so that the destructor removes only what was made.
  std::string blobs;
  std::unique_ptr<assembly::Server> server;
  http::Handler chain;
  metrics::Metrics metrics;
  std::unique_ptr<httpserver::Server> listener;
  int port = 0;
  std::string project, company;
  std::string error;

  // The listener stops first, so that no request reaches the chain while the server behind it goes
  // away. The blob directory is deleted only after the server that stores into it. Each step also
  // copes with a world whose setup broke off halfway.
  ~IssueWorld() {
    if (listener) listener->Shutdown(Context::Background());
    server.reset();
    if (!blobs.empty()) std::filesystem::remove_all(blobs);
  }
};

// The invoices already on the books: a third issued, the rest open, each
// with its document, party, totals and two VAT groups, in 20 projects.
std::string backgroundSQL(int count) {
  // Each created_at lies g seconds in the past, so any invoice made later through the API is newer
  // than all of these. ANALYZE comes last, since the planner's statistics should describe the
  // filled tables.
  const std::string n = std::to_string(count);
  return "INSERT INTO project (id, number, name, created_at, updated_at) "
         "SELECT gen_random_uuid(), 'P-' || g, 'Projekt ' || g, now(), now() FROM generate_series(1, 20) g;"
         "CREATE TABLE gen AS SELECT g, gen_random_uuid() AS inv, gen_random_uuid() AS doc, "
         "  (SELECT id FROM project ORDER BY number OFFSET g % 20 LIMIT 1) AS project "
         "FROM generate_series(1, " + n + ") g;"
         "INSERT INTO document (id, doc_type, subject, created_at, updated_at) "
         "SELECT doc, 'invoice', 'Leistung ' || g, now(), now() FROM gen;"
         "INSERT INTO invoice (id, document_id, number, status, project_id, issue_date, due_date, created_at, "
         "  updated_at) "
         "SELECT inv, doc, CASE WHEN g % 3 = 0 THEN 'R-' || g END, CASE WHEN g % 3 <> 0 THEN 'open' ELSE 'issued' END, "
         "  project, CASE WHEN g % 3 = 0 THEN date '2024-07-01' + g % 365 END, "
         "  CASE WHEN g % 3 = 0 THEN date '2024-07-15' + g % 365 END, now() - make_interval(secs => g), now() FROM gen;"
         "INSERT INTO invoice_party (invoice_id, name, created_at, updated_at) "
         "SELECT inv, 'Kunde ' || (g % 500), now(), now() FROM gen;"
         "INSERT INTO invoice_totals (invoice_id, items_total_cents, net_cents, vat_cents, gross_cents, skonto_days, "
         "  skonto_cents, payable_cents, created_at, updated_at) "
         "SELECT inv, 100000, 100000, 15000, 115000, 14, 2300, 112700, now(), now() FROM gen;"
         "INSERT INTO invoice_vat_group (invoice_id, tax_category, vat_bp, base_cents, vat_cents, sort_order) "
         "SELECT inv, 'S', 1000, 50000, 5000, 0 FROM gen UNION ALL SELECT inv, 'S', 2000, 50000, 10000, 1 FROM gen;"
         "DROP TABLE gen;"
         "ANALYZE";
}

// Builds the world from the bottom up: database, rows, server, listener, then the first calls over
// HTTP. On failure it returns what exists so far with error set, and the destructor clears that
// away. The world lives on the heap, so the pool, metrics and chain keep their addresses for the
// parts that refer to them.
std::unique_ptr<IssueWorld> openWorld(int count) {
  auto w = std::make_unique<IssueWorld>();
  const Context ctx = Context::Background();
  auto db = dbtest::Migrated();
  if (!db.ok()) return w->error = db.error().message(), std::move(w);
  w->db = std::move(*db);
  auto pool = dbtest::OpenPool(*w->db);
  if (!pool.ok()) return w->error = pool.error().message(), std::move(w);
  w->pool = std::move(*pool);
  const std::string sql = backgroundSQL(count);
  for (size_t from = 0; from < sql.size();) {
    size_t end = sql.find(';', from);
    // The last statement has no semicolon, so it runs to the end of the text; from then becomes
    // size + 1 and the loop ends.
    if (end == std::string::npos) end = sql.size();
    auto r = w->pool->Exec(ctx, std::string_view(sql).substr(from, end - from));
    if (!r.ok()) return w->error = r.error().message(), std::move(w);
    from = end + 1;
  }
  std::string tmpl = (std::filesystem::temp_directory_path() / "daze-bench-blobs-XXXXXX").string();
  // mkdtemp replaces the six X in tmpl itself, so the path may be taken over only after it has
  // succeeded.
  if (mkdtemp(tmpl.data()) == nullptr) return w->error = "no temporary directory", std::move(w);
  w->blobs = tmpl;
  w->server = assembly::NewWithOptions(*w->pool, "off", blob::Store(w->blobs), conf::Defaults<processconfig::Config>());
  w->chain = auth::OffMiddlewareFor([](const Context&) { return std::optional<std::string>(); },
                                    auth::Principal{})(frame::HandlerForServer(*w->server));
  // Written straight through the pool before the listener starts, so no request can arrive while
  // these are missing.
  auto settings = orgsettings::UpsertMap(ctx, dbx::Handle(*w->pool),
                                         {{"org.name", "Muster Bau GmbH"},
                                          {"org.vat_id", "ATU12345678"},
                                          {"org.street", "Hauptstraße 1"},
                                          {"org.postal_code", "1010"},
                                          {"org.city", "Wien"},
                                          {"org.country", "Österreich"},
                                          {"org.iban", "AT611904300234573201"},
                                          {"org.bic", "BKAUATWW"}});
  if (!settings.ok()) return w->error = settings.error().message(), std::move(w);

  httpserver::Options opts = httpserver::PublicOptions(w->metrics, frame::apiBodyLimit);
  // Port 0 lets the system choose a free one, so runs side by side do not collide. The real port
  // is known only after listening and is read from the address: the digits after the last colon.
  opts.listen = {"127.0.0.1:0"};
  auto listener = httpserver::Server::Listen(std::move(opts), w->chain);
  if (!listener.ok()) return w->error = listener.error().message(), std::move(w);
  w->listener = std::move(*listener);
  w->listener->Start();
  const std::string addr = w->listener->Addresses()[0];
  w->port = std::atoi(addr.substr(addr.rfind(':') + 1).c_str());

  // Used for the setup alone and closed on return; each benchmark opens a connection of its own.
  Connection c(w->port);
  // The capabilities are switched on before the first call to companies or invoices. Any status
  // but 200 ends the setup, with the answer's body in the error.
  auto on = c.Send("PUT", "/v1/org/config",
                   R"({"capabilities":{"projects":true,"companies":true,"documents":true,"invoicing":true}})");
  if (on.first != 200) return w->error = "capabilities not set: " + on.second, std::move(w);
  auto company = c.Send("POST", "/v1/companies",
                        R"({"addressee":{"name":"Kunde GmbH","vatId":"ATU87654321","address":{"street":"Ring 2",)"
                        R"("postalCode":"8010","city":"Graz","country":"Österreich"}}})");
  if (company.first != 201) return w->error = "company not created: " + company.second, std::move(w);
  w->company = member(company.second, "id");
  // The project is inserted by SQL under an id made here, so nothing has to be read back. P-0 is a
  // number the background rows, P-1 to P-20, do not use.
  w->project = ids::New();
  auto project = w->pool->Exec(ctx, "INSERT INTO project (id, number, name, created_at, updated_at) VALUES ('" +
                                        w->project + "', 'P-0', 'Wohnbau', now(), now())");
  if (!project.ok()) return w->error = project.error().message(), std::move(w);
  return w;
}

// An open outgoing invoice of 5 lines, 3 at 20 % and 2 at 10 % VAT, with a
// cash discount; its id, or "" with `error` set.
std::string createInvoice(IssueWorld& w, Connection& c, std::string& error) {
  std::string lines;
  for (int i = 0; i < 5; i++) {
    if (i > 0) lines += ",";
    lines += fmt::format(R"({{"sortOrder":{},"body":"Leistung {}","amountCents":{},"vatBp":{}}})", i, i + 1,
                         12345 * (i + 1), i % 2 == 0 ? 2000 : 1000);
  }
  const std::string body =
      R"({"meta":{"language":"de","projectId":")" + w.project +
      R"("},"party":{"recipient":{"companyId":")" + w.company +
      R"("}},"content":{"subject":"Ausbau"},"terms":{"skontoBp":200,"skontoDays":10},"billing":{},"lines":[)" + lines +
      "]}";
  auto a = c.Send("POST", "/v1/invoices", body);
  if (a.first != 201) {
    error = fmt::format("create answered {}: {}", a.first, a.second);
    return "";
  }
  return member(a.second, "id");
}

// What one issue cost: wall milliseconds and what the connections counted.
struct Issued {
  // The counts are differences between readings taken before and after the request, not running
  // totals.
  double ms = 0;
  int64_t statements = 0, round_trips = 0, transactions = 0;
};

void BM_IssueThroughAPI(benchmark::State& state) {
  // Discards log lines, so that writing them does not add to the measured times.
  logging::SetWriter([](std::string_view) {});
  const double load_start = bench::load1();
  const int count = bench::envCount("DAZE_BENCH_INVOICES", bench::sized(18000, 100));
  // In full size that makes 20 + 300 + 100 = 420 invoices, one for each issue.
  const int back_to_back = bench::sized(300, 3), spaced = bench::sized(100, 2), warm = bench::sized(20, 1);
  std::unique_ptr<IssueWorld> w = openWorld(count);
  if (!w->error.empty()) return state.SkipWithError(w->error.c_str());
  // Atomic because the observer may run on a thread of the server while this one reads the value.
  std::atomic<int64_t> transactions{0};
  // Registered after openWorld, so the transactions of the setup are not counted.
  w->pool->ObserveTransactions([&](const dbx::TxReport&) { transactions++; });
  Connection c(w->port);
  std::string error;
  std::vector<std::string> ids;
  // All invoices are created ahead of the timed loop, so creating them is no part of any figure.
  for (int i = 0; i < warm + back_to_back + spaced; i++) {
    ids.push_back(createInvoice(*w, c, error));
    if (!error.empty()) return state.SkipWithError(error.c_str());
  }
  // Server and client share this process, so dbx::Wire() sees what the request makes the server
  // send to the database. The counters are read outside the clock. A bad status is left in error
  // for the loops to find, and the time is returned all the same.
  auto issue = [&](const std::string& id) -> Issued {
    const dbx::WireCounts before = dbx::Wire();
    const int64_t tx_before = transactions.load();
    const auto t0 = Clock::now();
    auto a = c.Send("POST", "/v1/invoices/" + id + "/issue");
    Issued out{.ms = duration<double, std::milli>(Clock::now() - t0).count()};
    const dbx::WireCounts after = dbx::Wire();
    out.statements = after.statements - before.statements;
    out.round_trips = after.round_trips - before.round_trips;
    out.transactions = transactions.load() - tx_before;
    if (a.first != 200) error = fmt::format("issue answered {}: {}", a.first, a.second);
    return out;
  };
  std::vector<double> b2b_ms, spaced_ms;
  Issued last;
  for (auto _ : state) {
    // The ids last for exactly one pass. With more than one iteration next would start at 0 again
    // and issue the same invoices a second time, so the registration must keep Iterations(1).
    size_t next = 0;
    // Warm-up issues are not recorded. A failure here is not checked in this loop, but it leaves
    // error set, and both measured loops then run zero times.
    for (int i = 0; i < warm; i++) last = issue(ids[next++]);
    for (int i = 0; i < back_to_back && error.empty(); i++) {
      last = issue(ids[next++]);
      b2b_ms.push_back(last.ms);
    }
    for (int i = 0; i < spaced && error.empty(); i++) {
      // The pause comes before the issue's clock starts. In full size these are ids 320 to 419, as
      // next carries on from the loop before.
      std::this_thread::sleep_for(kSpacing);
      last = issue(ids[next++]);
      spaced_ms.push_back(last.ms);
    }
  }
  if (!error.empty()) return state.SkipWithError(error.c_str());
  const double load_end = bench::load1();
  state.counters["b2b_p50_ms"] = percentile(b2b_ms, 0.5);
  state.counters["b2b_p99_ms"] = percentile(b2b_ms, 0.99);
  state.counters["spaced150_p50_ms"] = percentile(spaced_ms, 0.5);
  state.counters["spaced150_p99_ms"] = percentile(spaced_ms, 0.99);
  // These three counts come from the last spaced issue alone; they are not averages.
  state.counters["statements"] = static_cast<double>(last.statements);
  state.counters["round_trips"] = static_cast<double>(last.round_trips);
  state.counters["transactions"] = static_cast<double>(last.transactions);
  // The load averages appear only in this line, not among the counters, so slow figures can be set
  // against a busy machine.
  std::printf(
      "IssueThroughAPI over %d invoices (load %.2f at the start, %.2f at the end): back to back p50 %.2f ms p99 %.2f ms; "
      "spaced %d ms p50 %.2f ms p99 %.2f ms; one issue: %lld statements, %lld round trips, %lld transactions\n",
      count, load_start, load_end, percentile(b2b_ms, 0.5), percentile(b2b_ms, 0.99), static_cast<int>(kSpacing.count()),
      percentile(spaced_ms, 0.5), percentile(spaced_ms, 0.99), static_cast<long long>(last.statements),
      static_cast<long long>(last.round_trips), static_cast<long long>(last.transactions));
  logging::SetWriter(nullptr);
}
BENCHMARK(BM_IssueThroughAPI)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// PUT /v1/invoices/{id} of an open invoice of 5,000 lines (smoke: 50)
// through the whole chain: saved again unchanged, and with one line's
// amount changed; then its issue. Reported: p50 and p99 of each save, the
// statements one unchanged save costs, and the issue's time (the goal: an
// unchanged save at most a tenth of what deleting and inserting every line
// cost; the search entry left as it is when its text stays).
void BM_SaveInvoiceOf5000Lines(benchmark::State& state) {
  logging::SetWriter([](std::string_view) {});
  const double load_start = bench::load1();
  // n is the number of lines in the one invoice saved here; the 1,000 background invoices are
  // separate.
  const int n = bench::sized(5000, 50);
  const int rounds = bench::sized(9, 2);
  std::unique_ptr<IssueWorld> w = openWorld(bench::sized(1000, 20));
  if (!w->error.empty()) return state.SkipWithError(w->error.c_str());
  Connection c(w->port);
  // Builds the same text for the same arguments. Line i costs 1000 + i cents, except changed_line,
  // which gets amount; -1 matches no line.
  auto body = [&](int changed_line, int amount) {
    std::string lines;
    for (int i = 0; i < n; i++) {
      if (i > 0) lines += ",";
      lines += fmt::format(R"({{"sortOrder":{},"position":"{}","body":"Leistung {} Mauerwerk","amountCents":{},)"
                           R"("vatBp":{}}})",
                           i, i + 1, i + 1, i == changed_line ? amount : 1000 + i, i % 2 == 0 ? 2000 : 1000);
    }
    return R"({"meta":{"language":"de","projectId":")" + w->project + R"("},"party":{"recipient":{"companyId":")" +
           w->company + R"("}},"content":{"subject":"Ausbau"},"terms":{"skontoBp":200,"skontoDays":10},)"
           R"("billing":{},"lines":[)" + lines + "]}";
  };
  // Built once and sent again for each unchanged save, so the request is identical byte for byte
  // and building it stays out of the times.
  const std::string same = body(-1, 0);
  auto created = c.Send("POST", "/v1/invoices", same);
  if (created.first != 201) return state.SkipWithError(("create: " + created.second.substr(0, 200)).c_str());
  // The answer is larger than the bench's reader takes: the id from the
  // table (the newest invoice).
  std::string id;
  {
    // The newest row is the invoice just created, as the seeded ones are dated at least a second
    // back.
    auto rows = w->pool->Query(Context::Background(), "SELECT id::text FROM invoice ORDER BY created_at DESC LIMIT 1");
    if (!rows.ok() || !rows->Next()) return state.SkipWithError("the created invoice is not there");
    id = std::string(rows->Value(0));
  }
  std::vector<double> unchanged_ms, one_line_ms;
  int64_t statements = 0;
  std::string error;
  // Returns the time of one PUT. The text is built by the caller before the clock starts; a failed
  // save leaves its message in error and still returns a time.
  auto save = [&](const std::string& text) {
    const auto t0 = Clock::now();
    auto a = c.Send("PUT", "/v1/invoices/" + id, text);
    if (a.first != 200) error = fmt::format("save answered {}: {}", a.first, a.second.substr(0, 200));
    return duration<double, std::milli>(Clock::now() - t0).count();
  };
  double issue_ms = 0;
  for (auto _ : state) {
    // A round is three saves: unchanged, one line changed, and back. The changed amount, 777 + r,
    // stays below 1,000 and so differs from the 1000 + i that line had: at n = 5000, line index
    // 2500 goes from 3,500 to 777 in the first round.
    for (int r = 0; r < rounds && error.empty(); r++) {
      // The count covers the unchanged save alone, and the value of the last round is the one
      // reported.
      const dbx::WireCounts before = dbx::Wire();
      unchanged_ms.push_back(save(same));
      statements = dbx::Wire().statements - before.statements;
      // One line changed, then back, so that the next unchanged save is.
      one_line_ms.push_back(save(body(n / 2, 777 + r)));
      (void)save(same);
    }
    // The issue comes after all the saves, which are meant for an open invoice, and its answer
    // does not replace an error that a save has already left. As it ends the open state, this loop
    // body is made for a single iteration.
    const auto t0 = Clock::now();
    auto issued = c.Send("POST", "/v1/invoices/" + id + "/issue");
    issue_ms = duration<double, std::milli>(Clock::now() - t0).count();
    if (issued.first != 200 && error.empty()) error = "issue answered " + std::to_string(issued.first);
  }
  if (!error.empty()) return state.SkipWithError(error.c_str());
  state.counters["unchanged_p50_ms"] = percentile(unchanged_ms, 0.5);
  state.counters["one_line_p50_ms"] = percentile(one_line_ms, 0.5);
  state.counters["issue_ms"] = issue_ms;
  state.counters["statements"] = static_cast<double>(statements);
  // The p99 values and the load are printed here only; the counters carry the medians.
  std::printf(
      "SaveInvoiceOf%dLines (load %.2f at the start, %.2f at the end): unchanged p50 %.2f ms p99 %.2f ms "
      "(%lld statements); one line changed p50 %.2f ms p99 %.2f ms; its issue %.2f ms\n",
      n, load_start, bench::load1(), percentile(unchanged_ms, 0.5), percentile(unchanged_ms, 0.99),
      static_cast<long long>(statements), percentile(one_line_ms, 0.5), percentile(one_line_ms, 0.99), issue_ms);
  logging::SetWriter(nullptr);
}
BENCHMARK(BM_SaveInvoiceOf5000Lines)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace daze::invoicing
