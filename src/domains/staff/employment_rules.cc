#include "domains/staff/employment_rules.h"

#include <utility>

#include "domains/staff/registered.h"

namespace daze::staff {

namespace {

EmploymentRules completed(EmploymentRules r) {
  constexpr const char* what = "the employment rules";
  failWhenUnset(r.DueFlextimeSpans, what);
  failWhenUnset(r.FlextimeSpans, what);
  failWhenUnset(r.WarmHolidays, what);
  failWhenUnset(r.Recompute, what);
  return r;
}

EmploymentRules& registered() {
  static EmploymentRules r = completed({});
  return r;
}

}  // namespace

void registerEmploymentRules(EmploymentRules rules) { registered() = completed(std::move(rules)); }

const EmploymentRules& employmentRules() { return registered(); }

}  // namespace daze::staff
