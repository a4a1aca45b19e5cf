// The validators of the domain inputs: contractors, invoices and their
// payments, projects, protocol series, time days and time entries (those of
// employees are staff/validate_employees.h). Each builds one
// ordered check list (handlers/validation.h) and runs it; the first failure
// is the operation's whole answer, and nothing has been written by then.
// Validators that look references up run under the request's context, the
// others under a background one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "apigen/parts/contractors.h"
#include "apigen/parts/employees.h"
#include "apigen/parts/invoices.h"
#include "apigen/parts/projects.h"
#include "apigen/parts/protocol_series.h"
#include "core/context.h"
#include "core/error.h"
#include "core/text.h"
#include "db/queries.h"
#include "handlers/validation.h"

namespace daze::handlers {

// ---------------------------------------------------------------------------
// Rule builders

// "<path>: "<value>" is not one of the values <country> knows" (the value
// quoted with escapes), and the validation problem with that detail.
std::string closedSetDetail(std::string_view path, std::string_view value, std::string_view country);
problem::Problem closedSetProblem(std::string_view path, std::string_view value, std::string_view country);
// Membership is decided by the caller when the list is built (the value
// looked up in the country's set); a non-member fails with closedSetProblem.
check closedSet(std::string path, std::string value, bool member, std::string country);
// The period `path` with both dates already checked: an absent end passes,
// an end before the start fails with "<path>.endsOn must be on or after
// startsOn"; an end on the start passes.
check periodOrder(std::string path, std::string startsOn, std::optional<std::string> endsOn);
// Whether the leave country allows the working-time reduction:
// "not-applicable" always, otherwise its set of the country.
bool reductionAllowed(std::string_view country, std::string_view reduction);
// An employment period's reduction against the leave profile's country:
// without a profile it passes; an absent or empty reduction counts as
// "not-applicable"; a value not allowed fails with closedSetProblem for
// "<path>.reduction".
check reductionCheck(const std::optional<apigen::LeaveProfileInput>& profile,
                     const std::optional<std::string>& reduction, std::string path);

// ---------------------------------------------------------------------------
// Parties and projects

// Contractor bodies of create and update; looks up the project, sub-project,
// company and contact through q.
Refusal validateContractorInput(const Context& ctx, const db::Queries& q, const apigen::ContractorInput& in);
Refusal validateProjectInput(const apigen::ProjectInput& in);
// Protocol series bodies; looks up the project, sub-project, category and
// template through q. A template refusal is answered by the generic error
// mapping.
Refusal validateProtocolSeriesInput(const Context& ctx, const db::Queries& q,
                                        const apigen::ProtocolSeriesInput& in);

// ---------------------------------------------------------------------------
// Invoices

Refusal validateInvoiceInputFields(const apigen::InvoiceInput& in);
// The payment's paidOn, before the invoice is read.
Refusal validateInvoicePaymentInput(const apigen::InvoicePaymentInput& in);
// Both service dates or neither, the end not before the start.
Refusal validateInvoiceServicePeriod(const apigen::InvoiceMeta& meta);
// Unique sort orders; a mode on every step but subtotals and VAT, a base on
// percent steps.
Refusal validateInvoiceAdjustments(const std::vector<apigen::InvoiceAdjustment>& adjustments);

}  // namespace daze::handlers
