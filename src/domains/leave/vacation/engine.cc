// Picking the jurisdiction's entitlement for Accrue, and the matching resolution of
// the leave taken for Consume.
#include "domains/leave/vacation/engine.h"

namespace daze::vacation {

namespace {

Result<Statement> resolve(const ATEntitlement& ent, const std::vector<Taken>& taken, const Employment& e) {
  return ResolveAT(ent, taken, e);
}
Result<Statement> resolve(const DEEntitlement& ent, const std::vector<Taken>& taken, const Employment& e) {
  return ResolveDE(ent, taken, e);
}
Result<Statement> resolve(const CHEntitlement& ent, const std::vector<Taken>& taken, const Employment& e) {
  return ResolveCH(ent, taken, e);
}

template <class T>
Result<Entitlement> widen(Result<T> r) {
  if (!r.ok()) return r.error();
  return Entitlement(std::move(*r));
}

Result<Entitlement> entitlement(std::string_view country, const Employment& e) {
  if (country == "at") return widen(EntitlementAT(e));
  if (country == "ch") return widen(EntitlementCH(e));
  if (country == "de") return widen(EntitlementDE(e));
  return ErrUnknownJurisdiction;
}

}  // namespace

Result<Statement> Accrual::Consume(const std::vector<Taken>& taken) const {
  // The resolutions only read the employment, so the held one serves every
  // call unchanged.
  return std::visit([&](const auto& ent) { return resolve(ent, taken, employment_); }, entitlement_);
}

Result<Accrual> Accrue(std::string_view country, const Employment& employment) {
  auto ent = entitlement(country, employment);
  if (!ent.ok()) return ent.error();
  return Accrual(employment, std::move(*ent));
}

}  // namespace daze::vacation
