// Builders of Austrian leave cases shared by the Austrian leave tests:
// contracts, employments, taken leave and absences, and the resolution of an
// employment with the failures reported as test failures (internal to these
// tests).
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "domains/leave/vacation/at.h"

namespace daze::vacation {
namespace {

// Five days of 480 minutes make the 2400 that MakeContract sets as its weekly reference.
constexpr WeekMinutes kMonFri = {480, 480, 480, 480, 480, 0, 0};
constexpr WeekMinutes kMonThu = {480, 480, 480, 480, 0, 0, 0};

// A malformed literal is reported as a failure but does not stop the test, so kZeroDate is
// returned to let it run on.
inline Date D(const char* s) {
  auto d = parseDate(s);
  EXPECT_TRUE(d.has_value()) << s;
  return d.value_or(kZeroDate);
}

inline std::string Q(int64_t n, int64_t d = 1) { return ratString(newRat(n, d)); }

// An empty end leaves the contract open. The reference stays at 2400 minutes whatever week is
// passed, so kMonThu with its 1920 minutes falls below it.
inline Contract MakeContract(const char* start, const char* end, WeekMinutes week = kMonFri) {
  Contract c;
  c.StartsOn = start;
  c.EndsOn = end;
  c.Pattern.Cycle = {week};
  c.ReferenceMinutesPerWeek = 2400;
  return c;
}

inline Employment MakeEmployment(const char* start, const char* asOf) {
  Employment e;
  e.Contracts.push_back(MakeContract(start, ""));
  e.AsOf = asOf;
  return e;
}

inline Taken MakeTaken(const char* s, const char* e, int64_t minutes = 0) {
  Taken t;
  t.StartsOn = s;
  t.EndsOn = e;
  t.Minutes = minutes;
  return t;
}

inline Absence MakeAbsence(const char* s, const char* e, const char* reason, bool evidence = true) {
  Absence a;
  a.StartsOn = s;
  a.EndsOn = e;
  a.Reason = reason;
  a.EvidenceAttached = evidence;
  return a;
}

// The error is read only when the expectation fails; the test then goes on with a default
// entitlement.
inline ATEntitlement Entitle(const Employment& e) {
  auto r = EntitlementAT(e);
  EXPECT_TRUE(r.ok()) << r.error().message();
  return r.ok() ? *r : ATEntitlement();
}

// ResolveAT takes the entitlement computed from the same employment, so a failure in the first
// step ends here and is reported once.
inline Statement Resolve(const Employment& e, const std::vector<Taken>& taken = {}) {
  auto ent = EntitlementAT(e);
  EXPECT_TRUE(ent.ok()) << ent.error().message();
  if (!ent.ok()) return {};
  auto r = ResolveAT(*ent, taken, e);
  EXPECT_TRUE(r.ok()) << r.error().message();
  return r.ok() ? *r : Statement();
}

// Returns the error of whichever step fails first; a default Error means both succeeded.
inline Error ResolveErr(const Employment& e, const std::vector<Taken>& taken) {
  auto ent = EntitlementAT(e);
  if (!ent.ok()) return ent.error();
  auto r = ResolveAT(*ent, taken, e);
  return r.ok() ? Error() : r.error();
}

// One line per year, such as "2021-03-01..2022-02-28 arbeitsjahr 5", so a single comparison checks
// number, order, bounds, kind and weeks.
inline std::string Years(const ATEntitlement& ent) {
  std::string out;
  for (const auto& y : ent.Years) {
    out += y.StartsOn + ".." + y.EndsOn + " " + y.Kind + " " + y.Entitled.Weeks.String() + (y.First ? " first" : "") +
           "\n";
  }
  return out;
}

}  // namespace
}  // namespace daze::vacation
