/*
 * Reads the template row once through the caller's query handle, then turns a missing row or a
 * type other than "protocol" into a validation error.
 */
#include "service/templates.h"

#include "core/errors.h"
#include "domain/domain.h"

namespace daze::service {

Error RequireProtocolTemplate(const Context& ctx, const db::Queries& q, const std::string& id) {
  Result<db::DocumentTemplate> t = q.GetDocumentTemplate(ctx, id);
  if (!t.ok()) {
    if (Is(t.error(), ErrNoRows)) return domain::WithDetail(domain::ErrValidation, "template not found");
    return t.error();
  }
  if (t->DocType != "protocol") return domain::WithDetail(domain::ErrValidation, "template is not a protocol template");
  return Error();
}

}  // namespace daze::service
