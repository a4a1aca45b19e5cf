#include "data/migrations/migrations.h"

namespace daze::migrations {

const dbx::Schema& Schema() {
  static const dbx::Schema schema{Files(), "company"};
  return schema;
}

}  // namespace daze::migrations
