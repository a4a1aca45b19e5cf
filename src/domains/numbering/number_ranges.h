// Numbering at the API: the number ranges the office manages (each kind's
// rule with its tests and default state), the preview and test runs of a rule
// being edited, and the number-range assistant.
//
// Over the numbering service and the ranges' rows (the package numbers/:
// numbers.h, range_rows.h), this folder holds the operation adapters of the
// contract's part "number-ranges": they check the request, call the ranges'
// functions, the numbering sandbox and the assistant (numberrangeai) and map
// records and errors to answers.
//
//   numbering::Attach(srv, numbers);  // srv.AttachAdapter<numbering::API>(...)
#pragma once

#include <memory>
#include <span>
#include <utility>

#include "api/apigen/parts/number_ranges.h"
#include "api/apigen/shared.h"
#include "domains/numbering/numbers/numbers.h"
#include "frame/frame.h"
#include "net/problem/problem.h"

namespace daze::numberrangeai {
struct LLMClient;
class Registry;
}  // namespace daze::numberrangeai

namespace daze::numbering {

// The operations of number ranges over the frame's services (its pool and
// checks), the numbering and the assistant.
class API final : public apigen::NumberRangesServer {
 public:
  // The number-range assistant's model and its job table, both absent when
  // no model is configured.
  API(frame::Frame& srv, numbers::Numbering numbering, std::shared_ptr<const numberrangeai::LLMClient> number_range_ai,
      std::shared_ptr<numberrangeai::Registry> number_range_jobs)
      : srv_(srv),
        numbering_(std::move(numbering)),
        numberRangeAI_(std::move(number_range_ai)),
        numberRangeJobs_(std::move(number_range_jobs)) {}
  API(const API&) = delete;
  API& operator=(const API&) = delete;

  DAZE_APIGEN_NUMBER_RANGES_OPERATIONS  // number_ranges.cc, number_range_ai.cc

 private:
  frame::Frame& srv_;
  numbers::Numbering numbering_;
  std::shared_ptr<const numberrangeai::LLMClient> numberRangeAI_;
  std::shared_ptr<numberrangeai::Registry> numberRangeJobs_;
};

// A numbering script's failure as the operations that run numbering scripts
// answer it (the ranges' tests and previews, a project's next number): the
// contract's record, line and column 0 when unknown.
apigen::NumberRangeScriptError ScriptErrorRecord(const numbers::ScriptError& se);

// The error table's answer to an allocation that failed on its range's rule
// (RangeRuleFailure): 500 "internal_error" whose detail names the range and
// the rule's failure (assembly registers the table).
std::span<const problem::Entry> ruleAnswers();

// Serves the part "number-ranges" on the server with an API that the server
// keeps, over the process's numbering; the assistant where a model is
// configured.
void Attach(frame::Frame& srv, const numbers::Numbering& numbering);

}  // namespace daze::numbering
