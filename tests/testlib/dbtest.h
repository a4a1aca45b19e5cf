// Databases for tests with every embedded migration applied.
//
//   auto db = dbtest::Migrated();          // fresh clone of the migrated template
//   auto pool = dbtest::OpenPool(**db);
//   db::Queries q = db::New(**pool);
#pragma once

#include <memory>

#include <string>
#include <vector>

#include "core/error.h"
#include "dbx/catalog.h"
#include "dbx/dbx.h"
#include "testlib/pgtest.h"

namespace daze::dbtest {

// The template: migrated once per set of migration contents.
const pgtest::Template& MigratedTemplate();

// A fresh database cloned from the migrated template.
Result<std::unique_ptr<pgtest::Database>> Migrated();

// A pool on the database as the application role (4 connections).
Result<std::unique_ptr<dbx::Pool>> OpenPool(const pgtest::Database& db);

// Prepares every statement and describes every model's table on `db`, and
// compares parameter and column counts and types with the annotations. One
// line per problem, naming the statement and its file; empty when all agree.
std::vector<std::string> CheckCatalog(dbx::DBTX& db, const std::vector<dbx::CatalogStatement>& statements,
                                      const std::vector<dbx::CatalogModel>& models);

}  // namespace daze::dbtest
