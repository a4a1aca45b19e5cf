// The shared domain sentinels and the two fixed conflicts built on them, detail
// after a sentinel's text, and the validation error that lists its problems.
#include "base/errors/errors.h"

namespace daze::errors {

const Error ErrNotFound = Error::New("not found");
const Error ErrValidation = Error::New("validation failed");
const Error ErrConflict = Error::New("conflict");
const Error ErrImmutableDocument = Error::New("immutable document");

const Error ErrDatabase = Error::New("database error");

const Error ErrLaterInvoiceIssued = WithDetail(ErrConflict, "a later invoice in this billing chain is already issued");
const Error ErrNotOutstanding = WithDetail(ErrConflict, "only an outstanding invoice can be cancelled");
const Error ErrInvoiceReferenced = WithDetail(ErrConflict, "invoice is referenced by other invoices or records");

Error WithDetail(const Error& sentinel, std::string detail) {
  return Error::Wrapping(sentinel.message() + ": " + detail, {sentinel});
}

std::string ProblemsError::Text() const {
  std::string s = subject + " is invalid: ";
  for (size_t i = 0; i < problems.size(); ++i) {
    if (i > 0) s += "; ";
    if (!problems[i].node.empty()) {
      s += problems[i].node;
      s += ": ";
    }
    s += problems[i].msg;
  }
  return s;
}

Error NewProblemsError(ProblemsError pe) {
  std::string text = pe.Text();
  return Error::WithPayload(std::move(text), std::move(pe), {ErrValidation});
}

}  // namespace daze::errors
