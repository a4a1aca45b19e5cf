// The door of the leave-law engine: Accrue computes the entitlement of every
// leave year under the law of one jurisdiction; Consume of the accrual then
// charges the leave taken, lets it lapse, converts and settles it.
#pragma once

#include <string_view>
#include <variant>
#include <vector>

#include "base/core/error.h"
#include "domains/leave/vacation/at.h"
#include "domains/leave/vacation/ch.h"
#include "domains/leave/vacation/de.h"
#include "domains/leave/vacation/vacation.h"

namespace daze::vacation {

// The entitlement of one jurisdiction.
using Entitlement = std::variant<ATEntitlement, DEEntitlement, CHEntitlement>;

// An employment and its entitlement. Never changed once Accrue returns; it
// may be consumed any number of times, also concurrently.
class Accrual {
 public:
  Accrual() = default;
  Accrual(Employment employment, Entitlement entitlement)
      : employment_(std::move(employment)), entitlement_(std::move(entitlement)) {}

  // The statement for the taken leave, or the first failed check of the
  // jurisdiction's resolution. The accrual stays usable either way.
  Result<Statement> Consume(const std::vector<Taken>& taken) const;

  const Employment& employment() const { return employment_; }
  const Entitlement& entitlement() const { return entitlement_; }

 private:
  Employment employment_;
  Entitlement entitlement_;
};

// "at", "de" or "ch" (lower case only); any other country fails with
// ErrUnknownJurisdiction, a failed input check with its own error.
Result<Accrual> Accrue(std::string_view country, const Employment& employment);

}  // namespace daze::vacation
