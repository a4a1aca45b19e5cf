// Errors shared by the domain services and the API's problem mapping.
//
// Services return these sentinels directly or with detail
// (Detailf(ErrValidation, "{} is required", "name") reads
// "validation failed: name is required"); callers test them with Is(),
// never by text.
#pragma once

#include <string>
#include <vector>

#include "base/core/error.h"

namespace daze::errors {

extern const Error ErrNotFound;           // "not found" (a missing row is translated to it)
extern const Error ErrValidation;         // "validation failed"
extern const Error ErrConflict;           // "conflict"
extern const Error ErrImmutableDocument;  // "immutable document"

// The billing-chain conflicts of the invoice services. Each wraps
// ErrConflict; their texts are "conflict: " followed by the wording.
extern const Error ErrLaterInvoiceIssued;  // "conflict: a later invoice in this billing chain is already issued"
extern const Error ErrNotOutstanding;      // "conflict: only an outstanding invoice can be cancelled"
extern const Error ErrInvoiceReferenced;   // "conflict: invoice is referenced by other invoices or records"

// An error that is the sentinel with detail after it, "<sentinel>: <detail>",
// and wraps the sentinel.
Error WithDetail(const Error& sentinel, std::string detail);
template <class... Args>
Error Detailf(const Error& sentinel, fmt::format_string<Args...> f, Args&&... args) {
  return WithDetail(sentinel, fmt::format(f, std::forward<Args>(args)...));
}

// Marks a failure of the database layer that carries no SQLSTATE (the
// driver's own errors), so that the problem mapping may classify it by its
// text. The database package wraps such failures with it.
extern const Error ErrDatabase;  // "database error"

// One problem found in a template or theme: the node it sits at (a node id,
// "theme", "meta", "<template>/<node>", or empty when it has no place) and
// its message.
struct RenderProblem {
  std::string node;
  std::string msg;
};

// A template or theme that fails its checks: subject "template" or "theme"
// and the problems in the order found. Carried as the payload of the error
// NewProblemsError builds, which wraps ErrValidation.
struct ProblemsError {
  std::string subject;
  std::vector<RenderProblem> problems;

  // "<subject> is invalid: <node>: <msg>; <msg>; ..." (a problem without a
  // node is written by its message alone).
  std::string Text() const;
};

Error NewProblemsError(ProblemsError pe);

}  // namespace daze::errors
