// The whole API handler chain on a fresh database of the test cluster, for
// benchmarks of the work-time operations: the server and its statement store
// on a fixed clock, the offline holiday service, the synthetic administrator
// as the caller, the organisation in Vienna with the given capabilities.
// Needs the test cluster's environment (DAZE_TEST_PGHOST, ...).
#pragma once

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "api/auth/auth.h"
#include "assembly/assembly.h"
#include "base/ids/ids.h"
#include "benchlib/stats.h"
#include "config/conf/binder.h"
#include "config/orgsettings/orgsettings.h"
#include "domains/reckoning/worktimestore/worktimestore.h"
#include "frame/chain.h"
#include "frame/frame.h"
#include "frame/helpers.h"
#include "net/http/http.h"
#include "testlib/dbtest.h"
#include "testlib/holidayfake/holidayfake.h"

namespace daze::frame::bench {

struct ChainWorld {
  std::unique_ptr<pgtest::Database> db;
  std::unique_ptr<dbx::Pool> pool;
  std::unique_ptr<holidayfake::Service> fake;
  std::unique_ptr<assembly::Server> server;
  http::Handler chain;
  std::string error;  // why it could not be built
};

// Puts the server and its chain over the world's database and pool;
// `org_config` is the stored "org.config" setting. The reason it failed, or
// empty.
inline std::string AttachChain(ChainWorld& w, SysTime (*now)(), const std::string& org_config) {
  auto fake = holidayfake::Service::Start();
  if (!fake.ok()) return fake.error().message();
  w.fake = std::move(*fake);

  processconfig::Config cfg = conf::Defaults<processconfig::Config>();
  cfg.services.holiday_base_url = w.fake->URL();
  SetClock(now);
  w.server = assembly::NewWithOptions(*w.pool, "off", blob::Store("blobs"), std::move(cfg));
  w.server->Worktime->Now = now;
  // The synthetic administrator acts for everyone.
  w.chain = auth::OffMiddlewareFor([](const Context&) { return std::optional<std::string>(); },
                                   auth::Principal{})(HandlerForServer(*w.server));
  const Context ctx = Context::Background();
  auto settings = orgsettings::UpsertMap(ctx, w.server->Q, {{"org.config", org_config}});
  if (!settings.ok()) return settings.error().message();
  auto org = orgsettings::ReplaceOrganizationSettings(ctx, w.server->Q, {.OrgPostalCode = "1010", .OrgCountry = "AT"});
  if (!org.ok()) return org.error().message();
  return "";
}

// Builds the world on a fresh migrated database; `org_config` is the stored
// "org.config" setting.
inline ChainWorld NewChainWorld(SysTime (*now)(), const std::string& org_config) {
  ChainWorld w;
  auto db = dbtest::MigratedWithPool();
  if (!db.ok()) return w.error = db.error().message(), std::move(w);
  w.db = std::move(db->db);
  w.pool = std::move(db->pool);
  w.error = AttachChain(w, now, org_config);
  return w;
}

// The statements that store an employee "Bench" employed from `starts` for
// 480 minutes Monday to Friday with an approved working day (no entries) on
// every weekday from `from` to `to`.
inline std::string employeeSQL(const std::string& emp, const std::string& starts, const std::string& from,
                               const std::string& to) {
  const std::string contact = ids::New();
  return "INSERT INTO contact (id, last_name, created_at, updated_at) VALUES ('" + contact +
         "', 'Bench', now(), now());"
         "INSERT INTO employee (id, contact_id, claims, created_at, updated_at) VALUES ('" +
         emp + "', '" + contact +
         "', '{}', now(), now());"
         "INSERT INTO employment_period (id, employee_id, starts_on, minutes_mon, minutes_tue, minutes_wed, "
         "minutes_thu, minutes_fri, reference_minutes_per_week, workload_percent, created_at, updated_at) VALUES ('" +
         ids::New() + "', '" + emp + "', '" + starts +
         "', 480, 480, 480, 480, 480, 2400, 100, now(), now());"
         "INSERT INTO time_day (id, employee_id, day, kind, approval, created_at, updated_at) SELECT gen_random_uuid(), '" +
         emp + "', d, 'arbeitszeit', 'approved', now(), now() FROM generate_series('" + from + "'::date, '" + to +
         "', '1 day') AS d WHERE extract(isodow FROM d) < 6;";
}

using ::daze::bench::percentile;

// Runs the statements of the text (separated by ";", none inside a literal)
// one by one; the first failure's message.
inline std::string exec(dbx::Pool& pool, const std::string& sql) {
  for (size_t at = 0; at < sql.size();) {
    size_t end = sql.find(';', at);
    if (end == std::string::npos) end = sql.size();
    const std::string statement = sql.substr(at, end - at);
    at = end + 1;
    if (statement.find_first_not_of(" \n") == std::string::npos) continue;
    auto r = pool.Exec(Context::Background(), statement);
    if (!r.ok()) return r.error().message();
  }
  return "";
}

}  // namespace daze::frame::bench
