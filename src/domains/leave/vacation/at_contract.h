// Austria: contracts and work rhythms.
//
// Austrian leave is counted in weeks. A contract's rhythm decides which days
// are workdays, what a day or some minutes of leave cost in weeks, and how
// weeks read in the employee's own days and minutes.
#pragma once

#include <cstdint>
#include <optional>
#include <unordered_map>
#include <vector>

#include "base/core/error.h"
#include "domains/leave/vacation/vacation.h"

namespace daze::vacation {

extern const Error ErrATDeclared;     // "vacation: at a declared period must be valid and cover its contract"
extern const Error ErrATPattern;      // "vacation: at a contract needs exactly one of a weekday cycle or recorded days"
extern const Error ErrATCycle;        // "vacation: at every cycle week must schedule at least one weekday"
extern const Error ErrATRecorded;     // "vacation: at recorded days must be unique valid dates inside their contract"
extern const Error ErrATFik;          // "vacation: at a fiktive normal week must schedule at least one weekday"
extern const Error ErrATReference;    // "vacation: at reference minutes per week must be positive"

// One validated Austrian contract: the whole Contract record plus its rhythm.
struct atContract : Contract {
  int64_t index = 0;  // position in Contracts
  Date start{};
  Date end{};  // kOpenEnd when open
  vacation::Period declared;
  Date phaseFrom{};  // the weekday cycle counts from here
  Date declaredEnd{};
  bool open = false;
  std::vector<WeekMinutes> cycle;
  std::optional<WeekMinutes> fik;  // fictitious normal week
  // Recorded days (only without cycle), keyed by day number; per week
  // (keyed by the day number of its Monday) the days and the minutes.
  std::unordered_map<int64_t, int64_t> recorded;
  std::unordered_map<int64_t, int64_t> weekDays;
  std::unordered_map<int64_t, int64_t> weekMins;

  bool contains(Date d) const { return start <= d && d <= end; }
  // Recorded days and no fictitious week: amounts in weeks alone.
  bool recordedOnly() const { return !recorded.empty() && !fik; }
  // The week in force on the day.
  const WeekMinutes& week(Date d) const;
  // None for a recorded-only contract.
  const OptRat& daysPerWeek() const { return dpw_; }
  const OptRat& minutesPerWeek() const { return mpw_; }
  // A workday of the rhythm (public holidays are not looked at).
  bool scheduled(Date d) const;
  int64_t dayMinutes(Date d) const;
  // Weeks one whole day of leave costs.
  mpq_class dayCost(Date d) const;
  // Weeks the minutes of leave cost.
  mpq_class minuteCost(int64_t minutes, Date d) const;
  bool sameRhythm(const atContract& o) const;

  OptRat dpw_, mpw_;
};

Result<atContract> newATContract(int64_t index, const Contract& c);

// w weeks in the contract's units: days and minutes absent for an absent or
// recorded-only contract.
Amount atAmountIn(const atContract* c, const mpq_class& w);
// As atAmountIn without the weeks.
Amount atMaterialisedIn(const atContract* c, const mpq_class& w);

}  // namespace daze::vacation
