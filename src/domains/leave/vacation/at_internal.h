// Working records shared by the Austrian entitlement and resolution.
#pragma once

#include <string>
#include <vector>

#include "domains/leave/vacation/at.h"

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

// Moves are noexcept as for Quantity (amount.h).
struct atChunk {
  Date on{};
  const atContract* ct = nullptr;
  mpq_class weeks;

  atChunk(Date o, const atContract* c, mpq_class w) : on(o), ct(c), weeks(std::move(w)) {}
  atChunk(const atChunk&) = default;
  atChunk& operator=(const atChunk&) = default;
  atChunk(atChunk&&) noexcept = default;
  atChunk& operator=(atChunk&&) noexcept = default;
};

// The part of a chunk charged to one leave year.
struct atPart {
  const atChunk* chunk = nullptr;
  mpq_class weeks;

  atPart(const atChunk* c, mpq_class w) : chunk(c), weeks(std::move(w)) {}
  atPart(const atPart&) = default;
  atPart& operator=(const atPart&) = default;
  atPart(atPart&&) noexcept = default;
  atPart& operator=(atPart&&) noexcept = default;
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

  atYear() = default;
  atYear(const atYear&) = default;
  atYear& operator=(const atYear&) = default;
  atYear(atYear&&) noexcept = default;
  atYear& operator=(atYear&&) noexcept = default;
};

inline constexpr const char* kArbeitsjahr = "arbeitsjahr";
inline constexpr const char* kUmstellungszeitraum = "umstellungszeitraum";
inline constexpr const char* kKalenderjahr = "kalenderjahr";

}  // namespace daze::vacation
