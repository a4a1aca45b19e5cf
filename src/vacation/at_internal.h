// Working records shared by the Austrian entitlement and resolution.
#pragma once

#include <string>
#include <vector>

#include "vacation/at.h"

namespace daze::vacation {

// What the entitlement and the resolution read alike: contracts, start,
// as-of day, current contract and exit; horizon is the earlier of as-of day
// and exit.
struct atEmploymentBasics {
  std::vector<atContract> contracts_;
  Date start_{}, asOf_{}, horizon_{};
  const atContract* current_ = nullptr;
  Date exit_{};
  bool hasExit_ = false;

  Error readEmployment(const Employment& e);
};

struct atChunk {
  Date on{};
  const atContract* ct = nullptr;
  mpq_class weeks;
};

// The part of a chunk charged to one leave year.
struct atPart {
  const atChunk* chunk = nullptr;
  mpq_class weeks;
};

// The working record of one leave year. Figures are weeks.
struct atYear {
  Date start{}, end{};
  Date aj{};  // last day of the work year that begins at start
  std::string kind;
  bool first = false;
  std::vector<SegmentResult> segments;
  mpq_class lastMeasure, base, zusatz, measure, accrued, fullAccrued;
  mpq_class capacity, taken, expired, expirable, balance, exitAliquot;
  bool vested = false;
  Date expiresOn{};
  int64_t karenzDays = 0;
  bool hasNotice = false;
  Date noticeOn{};
  int64_t noticeIndex = -1;
  std::vector<atPart> parts;
};

inline constexpr const char* kArbeitsjahr = "arbeitsjahr";
inline constexpr const char* kUmstellungszeitraum = "umstellungszeitraum";
inline constexpr const char* kKalenderjahr = "kalenderjahr";

}  // namespace daze::vacation
