// Fresh PostgreSQL databases for tests, on the cluster the test command
// started (found through DAZE_TEST_PGHOST / DAZE_TEST_PGPORT).
//
//   auto db = pgtest::Fresh();            // empty, with the extensions
//   auto db = pgtest::Fresh(&kMigrated);  // cloned from a prepared template
//
// Each database is owned by the non-superuser application role and dropped
// when the handle goes away. Without a cluster, Fresh fails (tests never skip
// silently).
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "base/core/error.h"

namespace daze::pgtest {

// The cluster's coordinates from the environment.
struct Cluster {
  std::string host;  // socket directory or address
  std::string port;
  std::string superuser;  // owns the cluster; used only for set-up
  std::string app_role;   // the role the application uses
};
Result<Cluster> FromEnv();

// A template database prepared once per `version`, under a cluster-wide lock,
// from the empty template; `prepare` receives a connection string for it (as
// the application role).
struct Template {
  std::string name;
  std::string version;
  std::function<Error(const std::string& dsn)> prepare;
};

class Database {
 public:
  Database(Cluster c, std::string name) : cluster_(std::move(c)), name_(std::move(name)) {}
  ~Database();
  Database(const Database&) = delete;
  Database& operator=(const Database&) = delete;

  const std::string& name() const { return name_; }
  // Connection string as the application role.
  std::string Dsn() const;
  // Connection string as the application role through another address (a
  // relay in front of the cluster).
  std::string DsnVia(const std::string& host, const std::string& port) const;
  // Connection string as the superuser (for tests that set up what an
  // operator would).
  std::string AdminDsn() const;
  const Cluster& cluster() const { return cluster_; }

 private:
  Cluster cluster_;
  std::string name_;
};

// The empty template every database starts from: extensions pg_trgm,
// btree_gist and unaccent, owned by the application role.
inline constexpr const char* kEmptyTemplate = "daze_empty";

Result<std::unique_ptr<Database>> Fresh(const Template* tmpl = nullptr);

// Runs one SQL text (several statements allowed) over a connection string.
Error Exec(const std::string& dsn, const std::string& sql);
// Runs a query and returns the first column of the first row ("" when none).
Result<std::string> QueryValue(const std::string& dsn, const std::string& sql);

// The process id of a session on the database that waits for a lock it has
// not been granted; "" when none does within a minute (the bound only ends a
// stuck test).
std::string AwaitLockWaiter(const std::string& dsn);

// Conninfo quoting of a value.
std::string ConnValue(const std::string& v);

}  // namespace daze::pgtest
