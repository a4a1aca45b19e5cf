// The validator of protocol series bodies.
#include "domains/protocols/validate.h"

#include <cstdint>
#include <functional>

#include "base/core/unicode.h"
#include "domains/documents/templatestore/templatestore.h"
#include "domains/projects/projectstore/projectstore.h"
#include "domains/protocols/protocolstore/series.h"

namespace daze::protocols {

// The frame's check builders.
using frame::check;
using frame::checks;
using frame::field;
using frame::optRefExists;
using frame::passed;
using frame::refExists;
using frame::refusedWith;
using frame::run;
using frame::validateOptionalUUID;
using frame::validateRequiredString;
using frame::validateUUID;

// Required fields and id forms come before the lookups in the list, so a malformed project id is
// answered as malformed, not as a missing project. The two lambdas copy their ids but hold q by
// reference; that is sound because run finishes with the list before this call returns.
problem::Refusal validateProtocolSeriesInput(const Context& ctx, const dbx::Handle& q,
                                             const apigen::ProtocolSeriesInput& in) {
  checks list{
      field(in.ProjectId, "projectId", {validateUUID}),
      field(in.SubProjectId, "subProjectId", {validateOptionalUUID}),
      field(in.Title, "title", {validateRequiredString}),
      refExists("projectId", in.ProjectId,
                frame::heldLookup(dbx::Bind<projectstore::HoldProject>(q.db()),
                                  dbx::Bind<projectstore::ExistsProject>(q.db()))),
      optRefExists("subProjectId", in.SubProjectId,
                   frame::heldLookup(dbx::Bind<projectstore::HoldSubProject>(q.db()),
                                     dbx::Bind<projectstore::CountSubProject>(q.db()))),
      [&q, category = in.CategoryId](const Context& c) -> problem::Refusal {
        // An absent or blank category means none was chosen, so no query is made. Trimming serves
        // this test only: the count below gets the text as it was sent, spaces included.
        if (!category || TrimUnicodeSpace(*category).empty()) return passed();
        Result<int64_t> n = protocolstore::CountProtocolCategory(c, q.db(), *category);
        // A failed count is an internal error, kept apart from a count of 0, which refuses the
        // field.
        if (!n.ok()) return refusedWith(problem::Internal(n.error()));
        if (*n < 1) return frame::detail::notExisting("categoryId");
        return passed();
      },
      [&q, tmpl = in.TemplateId](const Context& c) -> problem::Refusal {
        // Only an absent id skips this check; an empty text still goes to RequireProtocolTemplate.
        if (!tmpl) return passed();
        if (Error err = templatestore::RequireProtocolTemplate(c, q.db(), *tmpl)) {
          return refusedWith(problem::FromError(err));
        }
        return passed();
      },
  };
  return run(list, ctx);
}

}  // namespace daze::protocols
