// The reckoning of recorded working time at the API: the monthly work-time
// statement, flextime, the settlements of recorded time and the month-end
// close (closing.h). It runs on the work-time and leave statement stores
// (stores.h, beside what it fills in of the recording's stores: the followers
// of a write and the work-time figures) and answers with the recording's refusals
// (domains/recording/refusal.h).
//
//   reckoning::Attach(srv, stores);  // before recording::Attach, as assembly::Attach does
#pragma once

#include <span>

#include "domains/reckoning/stores.h"
#include "domains/recording/refusal.h"
#include "domains/staff/employment_rules.h"
#include "frame/frame.h"
#include "net/problem/problem.h"

namespace daze::reckoning {

// Serves the closing parts and the settlements of the part "time" (until
// Recording, attached after it, takes the part over and passes them on).
void Attach(frame::Frame& srv, const Stores& stores);

// The entries of the error-to-answer table for the reckoning's tagged
// errors: the month-end refusals (monthend_api.cc) and the settlement failures
// (settlement.cc). The table holds the month-end refusals ahead of the
// recording's closing ones they may wrap (assembly::RegisterTables).
std::span<const problem::Entry> monthEndAnswers();
std::span<const problem::Entry> settlementAnswers();

// The rules of work time an employee save asks (employment_rules.cc):
// the flextime periods an edit must keep, the holiday warm-up, the
// recomputation, the statutory break, where flextime applies and the
// agreements against the employment; assembly::Attach adds the leave law's
// (leave::addLeaveLaw) and hands them to staff::Attach with the leave part.
// They work with the stores' work-time statement store.
staff::EmploymentRules employmentRulesPart(const Stores& stores);

}  // namespace daze::reckoning
