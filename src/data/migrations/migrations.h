// The product's schema: every file of src/data/migrations/sql, carried by the
// executable, and the table whose presence proves a migrated database.
#pragma once

#include <vector>

#include "data/dbx/migrate.h"

namespace daze::migrations {

// The embedded migration files in version order.
const std::vector<dbx::MigrationFile>& Files();

// The schema value: the files and the sentinel "company".
const dbx::Schema& Schema();

}  // namespace daze::migrations
