// The share lock of a write on a row it names.
#include "data/dbx/hold.h"

#include "base/core/errors.h"
#include "base/ids/ids.h"

namespace daze::dbx {

Result<bool> Hold(std::string_view id, const std::function<Result<std::string>(const std::string&)>& lock) {
  Result<ids::Uuid> key = ids::ParseUuid(id);
  if (!key.ok()) return false;
  Result<std::string> row = lock(key->String());
  if (row.ok()) return true;
  if (Is(row.error(), ErrNoRows)) return false;
  return row.error();
}

}  // namespace daze::dbx
