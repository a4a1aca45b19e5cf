// Test support for the schema tests: a migrated database and a plain libpq
// connection that reports SQLSTATE and constraint names of failures.
#pragma once

#include <libpq-fe.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "testlib/pgtest.h"

namespace daze::schematest {

// A fresh database with every embedded migration applied.
Result<std::unique_ptr<pgtest::Database>> Migrated();

// What one SQL text did: ok, or the server's error fields.
struct Outcome {
  bool ok = false;
  std::string state;       // SQLSTATE
  std::string constraint;  // constraint name, when the server names one
  std::string message;     // primary message
};

using Rows = std::vector<std::vector<std::string>>;

class Conn {
 public:
  explicit Conn(const std::string& dsn);
  ~Conn();
  Conn(const Conn&) = delete;
  Conn& operator=(const Conn&) = delete;

  bool connected() const;
  // Runs one SQL text (several statements allowed; the outcome is the first
  // failure or the last result).
  Outcome Run(const std::string& sql);
  // Runs a query; a failure is reported as a test failure and yields no rows.
  Rows Query(const std::string& sql);

 private:
  PGconn* c_ = nullptr;
};

// A row to insert: column -> SQL literal. With() returns a copy with some
// columns replaced (a value of "" drops the column, leaving its default).
struct Row {
  std::string table;
  std::map<std::string, std::string> values;
  Row With(const std::map<std::string, std::string>& changes) const;
  std::string Insert() const;
};

// SQL text literal.
std::string Lit(const std::string& s);

}  // namespace daze::schematest
