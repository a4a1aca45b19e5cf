// Cost of authentication: minting and validating access tokens on one core,
// and a whole bearer pass (header, validation, resolution of an employee on
// the database, principal into the context). The pass reports the share of
// its time spent validating the token. The pass needs the test cluster's
// environment (DAZE_TEST_PGHOST, ...), e.g. from a shell that sourced it.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>

#include "api/auth/auth.h"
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
  auto db = dbtest::Migrated();
  if (!db) {
    state.SkipWithError(db.error().message().c_str());
    return;
  }
  auto pool = dbtest::OpenPool(**db);
  if (!pool) {
    state.SkipWithError(pool.error().message().c_str());
    return;
  }
  const Context ctx = Context::Background();
  std::string contact = ids::New(), id = ids::New();
  SysTime now = Now();
  bool staged = staffstore::UpsertStaffPerson(
                    ctx, **pool, {.ID = contact, .LastName = "Huber", .CreatedAt = now, .UpdatedAt = now})
                    .ok() &&
                staffstore::UpsertEmployee(ctx, **pool,
                                           {.ID = id, .ContactID = contact, .Claims = AdministratorClaims().Strings(),
                                            .CreatedAt = now, .UpdatedAt = now})
                    .ok() &&
                (*pool)->Exec(ctx, "INSERT INTO employment_period (id, employee_id, starts_on, created_at, updated_at) "
                                   "VALUES ('" + ids::New() + "', '" + id + "', current_date - 30, now(), now())")
                    .ok();
  if (!staged) {
    state.SkipWithError("staging the employee failed");
    return;
  }

  auto validator = std::make_shared<TimedValidator>(NewAccessVerifier(kSecret).value());
  http::Handler h = BearerMiddleware(validator, std::make_shared<AccessResolver>(**pool))(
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

}  // namespace
}  // namespace daze::auth

BENCHMARK_MAIN();
