// The working record of one Austrian leave year, shared by the entitlement
// and the resolution. Figures are weeks.
#pragma once

#include <string>
#include <vector>

#include "vacation/at_contract.h"

namespace daze::vacation {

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
