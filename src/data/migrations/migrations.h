// The product's schema: every file of src/data/migrations/sql, carried by the
// executable, and the table whose presence proves a migrated database.
#pragma once

#include <vector>

#include "data/dbx/migrate.h"

namespace daze::migrations {

// The embedded migration files in version order.
const std::vector<dbx::MigrationFile>& Files();

// The embedded definitions (functions and triggers the packages keep in
// their sql/definitions folders), by file name.
const std::vector<dbx::MigrationFile>& Definitions();

// The schema value: the files, the definitions and the sentinel "company".
const dbx::Schema& Schema();

}  // namespace daze::migrations
