// The product's schema: the carried migration files and the table that proves them.
#include "data/migrations/migrations.h"

namespace daze::migrations {

const dbx::Schema& Schema() {
  static const dbx::Schema schema{Files(), "company", Definitions()};
  return schema;
}

}  // namespace daze::migrations
