// Cost of authentication: minting and validating access tokens on one core,
// and a whole bearer pass (header, validation, resolution of an employee on
// the database, principal into the context). The pass reports the share of
// its time spent validating the token. The pass needs the test cluster's
// environment (DAZE_TEST_PGHOST, ...), e.g. from a shell that sourced it.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdlib>

#include "api/auth/auth.h"
#include "api/auth/sql/queries.h"
#include "base/ids/ids.h"
#include "domains/staff/staffstore/staffstore.h"
#include "testlib/dbtest.h"

namespace daze::auth {
namespace {

const std::string kSecret(32, 'b');

Principal Employee(std::string id) {
  Principal p;
  p.EmployeeID = std::move(id);
  p.Claims = NewClaimSet({{"projects", "write"}, {"finance", "read"}});
  p.Token.Email = "anna.huber@example.at";
  return p;
}

void BM_Mint(benchmark::State& state) {
  AccessSigner signer = NewAccessSigner(kSecret, {}).value();
  Principal p = Employee(ids::New());
  for (auto _ : state) {
    auto t = signer.Mint(p);
    benchmark::DoNotOptimize(t);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Mint);

void BM_Validate(benchmark::State& state) {
  AccessVerifier verifier = NewAccessVerifier(kSecret).value();
  std::string token = NewAccessSigner(kSecret, {}).value().Mint(Employee(ids::New())).value().Token;
  const Context ctx = Context::Background();
  for (auto _ : state) {
    auto tc = verifier.Validate(ctx, token);
    if (!tc) state.SkipWithError(tc.error().message().c_str());
    benchmark::DoNotOptimize(tc);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Validate);

// The verifier, timing every call.
class TimedValidator : public TokenValidator {
 public:
  explicit TimedValidator(AccessVerifier v) : v_(std::move(v)) {}
  Result<TokenClaims> Validate(const Context& ctx, std::string_view token) const override {
    auto t0 = std::chrono::steady_clock::now();
    auto r = v_.Validate(ctx, token);
    spent += std::chrono::steady_clock::now() - t0;
    return r;
  }
  mutable std::chrono::nanoseconds spent{0};

 private:
  AccessVerifier v_;
};

void BM_BearerPass(benchmark::State& state) {
  auto db = dbtest::MigratedWithPool();
  if (!db) {
    state.SkipWithError(db.error().message().c_str());
    return;
  }
  auto& pool = db->pool;
  const Context ctx = Context::Background();
  std::string contact = ids::New(), id = ids::New();
  SysTime now = Now();
  bool staged = staffstore::UpsertStaffPerson(
                    ctx, *pool, {.ID = contact, .LastName = "Huber", .CreatedAt = now, .UpdatedAt = now})
                    .ok() &&
                staffstore::UpsertEmployee(ctx, *pool,
                                           {.ID = id, .ContactID = contact, .Claims = AdministratorClaims().Strings(),
                                            .CreatedAt = now, .UpdatedAt = now})
                    .ok() &&
                pool->Exec(ctx, "INSERT INTO employment_period (id, employee_id, starts_on, created_at, updated_at) "
                                   "VALUES ('" + ids::New() + "', '" + id + "', current_date - 30, now(), now())")
                    .ok();
  if (!staged) {
    state.SkipWithError("staging the employee failed");
    return;
  }

  auto validator = std::make_shared<TimedValidator>(NewAccessVerifier(kSecret).value());
  http::Handler h = BearerMiddleware(validator, std::make_shared<AccessResolver>(*pool))(
      [](http::ResponseWriter& w, http::Request&) { w.WriteHeader(204); });
  std::string header = "Bearer " + NewAccessSigner(kSecret, {}).value().Mint(Employee(id)).value().Token;
  auto req = http::Request::Make("GET", "/v1/projects").value();
  req.headers.Set("Authorization", header);

  std::chrono::nanoseconds total{0};
  for (auto _ : state) {
    http::Request r = req;
    http::Recorder rec;
    auto t0 = std::chrono::steady_clock::now();
    h(rec, r);
    total += std::chrono::steady_clock::now() - t0;
    if (rec.response().status != 204) {
      state.SkipWithError(rec.response().body.c_str());
      return;
    }
  }
  state.SetItemsProcessed(state.iterations());
  if (total.count() > 0) {
    state.counters["validate_share"] = static_cast<double>(validator->spent.count()) / static_cast<double>(total.count());
  }
}
BENCHMARK(BM_BearerPass)->UseRealTime();

// Development mode's stand-in login, asked of the database as when its
// remembered answer ran out: many employees (100 000; 2 000 in the smoke
// run), all active, one holder of the administrator claims among them.
void BM_DevEmployeeLookup(benchmark::State& state) {
  auto db = dbtest::MigratedWithPool();
  if (!db) {
    state.SkipWithError(db.error().message().c_str());
    return;
  }
  auto& pool = db->pool;
  const Context ctx = Context::Background();
  const int64_t n = std::getenv("DAZE_BENCH_SMOKE") ? 2000 : state.range(0);
  const std::string ns = std::to_string(n);
  // Created one second apart, the holder in the middle.
  // Staged without the audit triggers, which would take minutes.
  auto tx = pool->Begin(ctx);
  if (!tx) {
    state.SkipWithError(tx.error().message().c_str());
    return;
  }
  auto replica = (*tx)->Exec(ctx, "SET LOCAL session_replication_role = replica");
  auto staged = (*tx)->Exec(
      ctx,
      "WITH c AS (INSERT INTO contact (id, last_name, created_at, updated_at) "
      "  SELECT gen_random_uuid(), 'Staff ' || g, now(), now() FROM generate_series(1, " + ns + ") g RETURNING id), "
      "n AS (SELECT id, row_number() OVER () AS k FROM c), "
      "e AS (INSERT INTO employee (id, contact_id, claims, created_at, updated_at) "
      "  SELECT gen_random_uuid(), n.id, CASE WHEN n.k = " + std::to_string(n / 2) +
      " THEN ARRAY['backup:write','finance:write','people:write','projects:write','settings:write','worktime:write'] "
      "  ELSE ARRAY['projects:read'] END, now() - make_interval(secs => n.k), now() FROM n RETURNING id) "
      "INSERT INTO employment_period (id, employee_id, starts_on, created_at, updated_at) "
      "SELECT gen_random_uuid(), e.id, current_date - 30, now(), now() FROM e");
  Error committed = replica.ok() && staged.ok() ? (*tx)->Commit(ctx) : Error();
  if (!replica.ok() || !staged.ok() || committed) {
    state.SkipWithError(!replica.ok()  ? replica.error().message().c_str()
                        : !staged.ok() ? staged.error().message().c_str()
                                       : committed.message().c_str());
    return;
  }
  (void)pool->Exec(ctx, "ANALYZE employee");
  (void)pool->Exec(ctx, "ANALYZE employment_period");
  const std::vector<std::string> claims = AdministratorClaims().Strings();
  for (auto _ : state) {
    auto id = sql::New(*pool).GetDevEmployeeID(ctx, claims);
    if (!id) {
      state.SkipWithError(id.error().message().c_str());
      return;
    }
    benchmark::DoNotOptimize(id);
  }
  state.SetItemsProcessed(state.iterations());
  state.counters["employees"] = static_cast<double>(n);
}
BENCHMARK(BM_DevEmployeeLookup)->Arg(100000)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace daze::auth

BENCHMARK_MAIN();
