// The one check that keeps a named record in its project.
#include "domains/projects/projectstore/moves.h"

#include "base/core/errors.h"
#include "base/core/text.h"
#include "base/errors/errors.h"

namespace daze::projectstore {

Error CheckProjectKept(const Context& ctx, const sql::Queries& q, const Result<std::string>& stored,
                       const std::string& id, std::string_view project_id, std::string_view record,
                       std::initializer_list<Namers> namers) {
  // Must come before `*stored` is read. A missing record has no project to leave, so a create
  // passes; any other error goes back, as the stored project is then unknown.
  if (!stored.ok()) return Is(stored.error(), ErrNoRows) ? Error() : stored.error();
  // A stored "ab1" and a requested "AB1" are the same project, so nothing is counted.
  if (EqualFoldASCII(*stored, project_id)) return Error();
  for (const Namers& n : namers) {
    Result<int64_t> naming = n.count(q, ctx, id);
    if (!naming.ok()) return naming.error();
    // The order of `namers` decides which noun the message gives when several kinds name the
    // record.
    if (*naming > 0) {
      return errors::WithDetail(errors::ErrValidation, "projectId cannot change while " + std::string(n.noun) +
                                                           " name this " + std::string(record));
    }
  }
  return Error();
}

}  // namespace daze::projectstore
