// The signed-in employee's own choices (staff/staffstore/sql/ui_language.sql).
#include "domains/staff/staffstore/staffstore.h"

namespace daze::staffstore {

// Runs the language update on the caller's handle; a success may still hold no string, so callers
// check the error and the optional separately.
Result<std::optional<std::string>> UpdateEmployeeUILanguage(const Context& ctx, dbx::DBTX& db,
                                                            const sql::UpdateEmployeeUILanguageParams& p) {
  return sql::Queries(db).UpdateEmployeeUILanguage(ctx, p);
}

}  // namespace daze::staffstore
