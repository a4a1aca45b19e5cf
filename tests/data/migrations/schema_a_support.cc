// The schema tests' support: a migrated database, a libpq connection whose
// outcomes carry SQLSTATE and constraint, rows changed and written as inserts.
#include "schema_a_support.h"

#include <gtest/gtest.h>

#include "testlib/dbtest.h"

namespace daze::schematest {

Result<std::unique_ptr<pgtest::Database>> Migrated() { return dbtest::Migrated(); }

Conn::Conn(const std::string& dsn) { c_ = PQconnectdb(dsn.c_str()); }

Conn::~Conn() {
  // PQconnectdb hands back an object even when the connection fails, so it has to be released then
  // too.
  if (c_) PQfinish(c_);
}

bool Conn::connected() const { return c_ && PQstatus(c_) == CONNECTION_OK; }

// Reports an SQL error in the Outcome rather than failing the test, so a caller can check which
// constraint rejected a row.
Outcome Conn::Run(const std::string& sql) {
  Outcome out;
  if (!PQsendQuery(c_, sql.c_str())) {
    out.message = PQerrorMessage(c_);
    return out;
  }
  bool failed = false;
  // Reads until null even after an error, because libpq accepts no new command while results are
  // pending; only the first error is recorded.
  while (PGresult* r = PQgetResult(c_)) {
    auto st = PQresultStatus(r);
    if (st != PGRES_COMMAND_OK && st != PGRES_TUPLES_OK && !failed) {
      failed = true;
      auto field = [&](int code) {
        const char* v = PQresultErrorField(r, code);
        // libpq returns null for a field the error lacks, such as the constraint name in a syntax
        // error.
        return std::string(v ? v : "");
      };
      out.state = field(PG_DIAG_SQLSTATE);
      out.constraint = field(PG_DIAG_CONSTRAINT_NAME);
      out.message = field(PG_DIAG_MESSAGE_PRIMARY);
    }
    PQclear(r);
  }
  out.ok = !failed;
  return out;
}

// Anything but a row-returning statement records a non-fatal test failure and yields no rows, so
// the caller keeps running.
Rows Conn::Query(const std::string& sql) {
  Rows rows;
  PGresult* r = PQexec(c_, sql.c_str());
  if (PQresultStatus(r) != PGRES_TUPLES_OK) {
    ADD_FAILURE() << sql << ": " << PQresultErrorMessage(r);
    PQclear(r);
    return rows;
  }
  for (int i = 0; i < PQntuples(r); ++i) {
    std::vector<std::string> row;
    for (int j = 0; j < PQnfields(r); ++j) row.emplace_back(PQgetisnull(r, i, j) ? "<null>" : PQgetvalue(r, i, j));
    rows.push_back(std::move(row));
  }
  PQclear(r);
  return rows;
}

// Works on a copy. An empty value drops the column, leaving its default to apply; an SQL empty
// string is passed as Lit("").
Row Row::With(const std::map<std::string, std::string>& changes) const {
  Row out = *this;
  for (const auto& [k, v] : changes) {
    if (v.empty()) out.values.erase(k);
    else out.values[k] = v;
  }
  return out;
}

// Values are pasted in as SQL expressions, so text must already be quoted, as Lit does.
std::string Row::Insert() const {
  std::string cols, vals;
  for (const auto& [k, v] : values) {
    if (!cols.empty()) {
      cols += ", ";
      vals += ", ";
    }
    cols += k;
    vals += v;
  }
  return "INSERT INTO " + table + " (" + cols + ") VALUES (" + vals + ")";
}

// Doubles single quotes: it's becomes 'it''s'.
std::string Lit(const std::string& s) {
  std::string out = "'";
  for (char ch : s) {
    if (ch == '\'') out += "''";
    else out.push_back(ch);
  }
  return out + "'";
}

}  // namespace daze::schematest
