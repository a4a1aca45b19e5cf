// The check before a rewrite that may give a record another project: a
// record that live rows name keeps its project, so that what names it stays
// within one project. Contractors and sub-projects use it (contractors.h,
// sub_projects.h).
//
//   return CheckProjectKept(ctx, q, q.LockContractorForMove(ctx, id), id, project_id, "contractor",
//                           {{"invoices", countInvoicesOfContractor}});
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

#include "base/core/context.h"
#include "base/core/error.h"
#include "domains/projects/projectstore/sql/queries.h"

namespace daze::projectstore {

// One kind of live row that names the record: its plural ("invoices") and
// the count of those naming the record `id`.
struct Namers {
  std::string_view noun;
  Result<int64_t> (*count)(const sql::Queries& q, const Context& ctx, const std::string& id);
};

// `stored` is the record's project as read under the lock of its rewrite
// (ErrNoRows: no record to check, nothing refused). When `project_id` names
// another project (letter case aside), each kind of `namers` is counted in
// turn and the first that names the record refuses the rewrite: "projectId
// cannot change while <noun> name this <record>", wrapping
// errors::ErrValidation.
Error CheckProjectKept(const Context& ctx, const sql::Queries& q, const Result<std::string>& stored,
                       const std::string& id, std::string_view project_id, std::string_view record,
                       std::initializer_list<Namers> namers);

}  // namespace daze::projectstore
