// Test databases on the cluster from the environment: templates prepared once across
// processes under an advisory lock, fresh clones, dropped with the object; plain queries.
#include "testlib/pgtest.h"

#include <libpq-fe.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "base/ids/ids.h"

namespace daze::pgtest {

namespace {

// A variable set to the empty string counts as unset, so an empty DAZE_TEST_PGPORT still gives
// 5432.
std::string Env(const char* name, const char* def = "") {
  const char* v = std::getenv(name);
  return v && *v ? v : def;
}

// Each value goes through ConnValue, so a space, quote or empty value cannot spill into the next
// key. The options setting silences notices, such as the one DROP DATABASE IF EXISTS sends for a
// missing database.
std::string Conn(const Cluster& c, const std::string& db, const std::string& user) {
  return "host=" + ConnValue(c.host) + " port=" + ConnValue(c.port) + " dbname=" + ConnValue(db) +
         " user=" + ConnValue(user) + " options='-c client_min_messages=warning'";
}

// Owns a libpq connection. Closing it ends the session, which also releases any advisory lock the
// session still holds.
struct PgConn {
  PGconn* c = nullptr;
  ~PgConn() {
    if (c) PQfinish(c);
  }
};

Error Connect(const std::string& dsn, PgConn* out) {
  // PQconnectdb hands back an object even when connecting fails; storing it before the status
  // check lets PgConn free it on both paths.
  out->c = PQconnectdb(dsn.c_str());
  if (PQstatus(out->c) != CONNECTION_OK) {
    return Errorf("pgtest: connect: {}", PQerrorMessage(out->c));
  }
  return Error();
}

// Several statements in one string run as a single implicit transaction, and the last one's result
// comes back. CREATE DATABASE and DROP DATABASE refuse to run inside a transaction, so callers
// pass each of those alone.
Result<std::string> Run(PGconn* c, const std::string& sql) {
  PGresult* r = PQexec(c, sql.c_str());
  auto st = PQresultStatus(r);
  if (st != PGRES_COMMAND_OK && st != PGRES_TUPLES_OK) {
    // Copied first, because the message belongs to the result that PQclear frees.
    std::string msg = PQresultErrorMessage(r);
    PQclear(r);
    return Errorf("pgtest: {}: {}", sql.substr(0, 80), msg);
  }
  std::string v;
  // No rows, a NULL and an empty string all come back as "".
  if (st == PGRES_TUPLES_OK && PQntuples(r) > 0 && PQnfields(r) > 0) v = PQgetvalue(r, 0, 0);
  PQclear(r);
  return v;
}

// Only wraps the name, so it must hold no double quote itself.
std::string Ident(const std::string& s) { return "\"" + s + "\""; }

std::string Literal(const std::string& s) {
  std::string out = "'";
  for (char ch : s) {
    if (ch == '\'') out += "''";
    else out.push_back(ch);
  }
  return out + "'";
}

}  // namespace

// Puts a backslash before quotes and backslashes: a'b becomes 'a\'b'. An empty value becomes '',
// which conninfo accepts.
std::string ConnValue(const std::string& v) {
  std::string out = "'";
  for (char ch : v) {
    if (ch == '\'' || ch == '\\') out.push_back('\\');
    out.push_back(ch);
  }
  return out + "'";
}

Result<Cluster> FromEnv() {
  Cluster c;
  c.host = Env("DAZE_TEST_PGHOST");
  c.port = Env("DAZE_TEST_PGPORT", "5432");
  c.superuser = Env("DAZE_TEST_PGSUPERUSER", "postgres");
  c.app_role = Env("DAZE_TEST_PGROLE", "daze");
  // The host alone has no default, so a run without a cluster fails here instead of reaching some
  // other server.
  if (c.host.empty()) {
    return Error::New(
        "pgtest: DAZE_TEST_PGHOST is not set; run the tests through scripts/test.sh, which starts the test cluster");
  }
  return c;
}

// Connects to the postgres database because a session cannot drop the one it is in. FORCE ends
// sessions a test left open; errors are dropped, as a destructor has no one to tell.
Database::~Database() {
  PgConn admin;
  if (Connect(Conn(cluster_, "postgres", cluster_.superuser), &admin)) return;
  (void)Run(admin.c, "DROP DATABASE IF EXISTS " + Ident(name_) + " WITH (FORCE)");
}

std::string Database::Dsn() const { return Conn(cluster_, name_, cluster_.app_role); }
std::string Database::DsnVia(const std::string& host, const std::string& port) const {
  // Only the copy is redirected; the destructor still reaches the cluster directly through
  // cluster_.
  Cluster via = cluster_;
  via.host = host;
  via.port = port;
  return Conn(via, name_, cluster_.app_role);
}
std::string Database::AdminDsn() const { return Conn(cluster_, name_, cluster_.superuser); }

Result<std::unique_ptr<Database>> Fresh(const Template* tmpl) {
  auto cluster = FromEnv();
  if (!cluster) return cluster.error();
  PgConn admin;
  if (Error e = Connect(Conn(*cluster, "postgres", cluster->superuser), &admin)) return e;

  std::string from = kEmptyTemplate;
  if (tmpl) {
    // One preparer at a time across all test processes.
    if (auto r = Run(admin.c, "SELECT pg_advisory_lock(hashtext(" + Literal("pgtest:" + tmpl->name) + "))"); !r) {
      return r.error();
    }
    // The lock belongs to the admin session, so it must be released on that same connection.
    auto unlock = [&] {
      (void)Run(admin.c, "SELECT pg_advisory_unlock(hashtext(" + Literal("pgtest:" + tmpl->name) + "))");
    };
    // The prepared version is kept as the comment on the template database. A missing template and
    // one without a comment both read as "", so a template's version must not be empty or it would
    // pass as already prepared.
    auto have = Run(admin.c, "SELECT coalesce(shobj_description(oid, 'pg_database'), '') FROM pg_database WHERE datname = " +
                                 Literal(tmpl->name));
    if (!have) {
      unlock();
      return have.error();
    }
    if (*have != tmpl->version) {
      // Built under a staging name, so a failing prepare leaves the previous template as it was.
      // The next attempt drops the leftover staging database first.
      std::string staging = tmpl->name + "_staging";
      Error err;
      for (const std::string& sql : {
               "DROP DATABASE IF EXISTS " + Ident(staging) + " WITH (FORCE)",
               "CREATE DATABASE " + Ident(staging) + " TEMPLATE " + Ident(kEmptyTemplate) + " OWNER " +
                   Ident(cluster->app_role),
           }) {
        if (auto r = Run(admin.c, sql); !r) {
          err = r.error();
          break;
        }
      }
      // The callback must close its connections before it returns: PostgreSQL will not rename a
      // database that has other sessions.
      if (!err && tmpl->prepare) err = tmpl->prepare(Conn(*cluster, staging, cluster->app_role));
      if (!err) {
        // The version comment comes last. If the run stops after the rename, the template has no
        // version and the next caller prepares it again.
        for (const std::string& sql : {
                 "DROP DATABASE IF EXISTS " + Ident(tmpl->name) + " WITH (FORCE)",
                 "ALTER DATABASE " + Ident(staging) + " RENAME TO " + Ident(tmpl->name),
                 "COMMENT ON DATABASE " + Ident(tmpl->name) + " IS " + Literal(tmpl->version),
             }) {
          if (auto r = Run(admin.c, sql); !r) {
            err = r.error();
            break;
          }
        }
      }
      if (err) {
        unlock();
        return Wrapf(err, "pgtest: prepare template {}", tmpl->name);
      }
    }
    unlock();
    from = tmpl->name;
  }

  std::string name = "t_" + ids::New();
  for (char& ch : name) {
    if (ch == '-') ch = '_';
  }
  auto r = Run(admin.c, "CREATE DATABASE " + Ident(name) + " TEMPLATE " + Ident(from) + " OWNER " +
                            Ident(cluster->app_role));
  if (!r) return r.error();
  return std::make_unique<Database>(*cluster, name);
}

Error Exec(const std::string& dsn, const std::string& sql) {
  PgConn c;
  if (Error e = Connect(dsn, &c)) return e;
  auto r = Run(c.c, sql);
  return r ? Error() : r.error();
}

Result<std::string> QueryValue(const std::string& dsn, const std::string& sql) {
  PgConn c;
  if (Error e = Connect(dsn, &c)) return e;
  return Run(c.c, sql);
}

std::string AwaitLockWaiter(const std::string& dsn) {
  PgConn c;
  if (Connect(dsn, &c)) return "";
  // min() picks the lowest pid when several sessions wait, and coalesce turns its NULL for no
  // waiter into "".
  const std::string sql =
      "SELECT coalesce(min(a.pid)::text, '') FROM pg_locks l JOIN pg_stat_activity a ON a.pid = l.pid "
      "WHERE NOT l.granted AND a.datname = current_database()";
  for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
       std::chrono::steady_clock::now() < until; std::this_thread::sleep_for(std::chrono::milliseconds(20))) {
    Result<std::string> pid = Run(c.c, sql);
    // A failed query is retried like an empty answer until the minute is up.
    if (pid.ok() && !pid->empty()) return *pid;
  }
  return "";
}

}  // namespace daze::pgtest
