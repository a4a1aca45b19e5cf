// What the protocol benchmarks share: ids derived in SQL and the API chain in
// process on a seeded database. Needs the test cluster's environment.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "api/auth/auth.h"
#include "assembly/assembly.h"
#include "benchlib/stats.h"
#include "config/conf/binder.h"
#include "config/processconfig/processconfig.h"
#include "data/blob/blob.h"
#include "data/dbx/dbx.h"
#include "frame/chain.h"
#include "frame/frame.h"
#include "net/http/http.h"
#include "testlib/dbtest.h"

namespace daze::frame::bench {

// A UUIDv7-shaped id derived from the text of the SQL expression.
inline std::string V7(const std::string& expr) {
  return "overlay(overlay(md5(" + expr + ") placing '7' from 13) placing '8' from 17)::uuid";
}

using ::daze::bench::percentile;

// The API chain in process (no authentication: the synthetic administrator)
// on a fresh migrated database, with a blob folder of its own that goes with
// it.
struct ChainSetup {
  std::unique_ptr<pgtest::Database> db;
  std::unique_ptr<dbx::Pool> pool;
  std::string blobs;
  std::unique_ptr<Server> server;
  http::Handler chain;
  std::string error;  // why it could not be built

  ~ChainSetup() {
    if (!blobs.empty()) std::filesystem::remove_all(blobs);
  }
  http::Response Call(const std::string& method, const std::string& path, const std::string& body = "") {
    auto r = http::Request::Make(method, path);
    if (!body.empty()) {
      r->headers.Set("Content-Type", "application/json");
      r->body = http::Body(body);
    }
    http::Recorder rec;
    chain(rec, *r);
    return rec.response();
  }
  // The first column of the first row; "" on failure.
  std::string Value(const std::string& sql) {
    auto row = pool->QueryRow(Context::Background(), sql, {});
    return row.Err() ? "" : std::string(row.rows().Value(0));
  }
};

// Builds `s` with the seed statements run and projects and protocols switched
// on; false with s.error set when it could not.
inline bool OpenChain(ChainSetup& s, const std::vector<std::string>& seed) {
  const Context ctx = Context::Background();
  auto db = dbtest::Migrated();
  if (!db.ok()) return s.error = db.error().message(), false;
  s.db = std::move(*db);
  auto pool = dbtest::OpenPool(*s.db);
  if (!pool.ok()) return s.error = pool.error().message(), false;
  s.pool = std::move(*pool);
  for (const std::string& sql : seed) {
    auto r = s.pool->Exec(ctx, sql);
    if (!r.ok()) return s.error = r.error().message() + "\n" + sql, false;
  }
  std::string tmpl = (std::filesystem::temp_directory_path() / "daze-bench-blobs-XXXXXX").string();
  if (mkdtemp(tmpl.data()) == nullptr) return s.error = "no temporary directory", false;
  s.blobs = tmpl;
  s.server = assembly::NewWithOptions(*s.pool, "off", blob::Store(s.blobs), conf::Defaults<processconfig::Config>());
  s.chain = auth::OffMiddlewareFor([](const Context&) { return std::optional<std::string>(); },
                                   auth::Principal{})(HandlerForServer(*s.server));
  http::Response on = s.Call("PUT", "/v1/org/config", R"({"capabilities":{"projects":true,"protocol":true}})");
  if (on.status != 200) return s.error = "capabilities not set: " + on.body, false;
  return true;
}

}  // namespace daze::frame::bench
