// The kinds of a recorded time day and how each counts for the working-time
// and leave accounts: the one place that says whether a day is an absence,
// uses the leave quota or is time off in lieu.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace daze::daykind {

// How a day kind counts: "work", "quota", "lieu", "paid" or "unpaid".
using Treatment = std::string;

inline constexpr std::string_view kWork = "work";
inline constexpr std::string_view kQuota = "quota";    // taken from the leave quota
inline constexpr std::string_view kLieu = "lieu";      // time off in lieu of credit
inline constexpr std::string_view kPaid = "paid";
inline constexpr std::string_view kUnpaid = "unpaid";

// The kind ids as stored in time_day.kind and exchanged through the API.
inline constexpr std::string_view kArbeitszeit = "arbeitszeit";  // working day; also a day without a kind
inline constexpr std::string_view kUrlaub = "urlaub";
inline constexpr std::string_view kZeitausgleich = "zeitausgleich";
inline constexpr std::string_view kKrank = "krank";
inline constexpr std::string_view kPflege = "pflege";
inline constexpr std::string_view kSonderurlaub = "sonderurlaub";
inline constexpr std::string_view kUnbezahlt = "unbezahlt";
inline constexpr std::string_view kKarenz = "karenz";

struct Kind {
  std::string ID;
  std::string Treatment;
};

// Every kind, in the fixed table order (a fresh copy).
std::vector<Kind> Kinds();
// The ids in table order.
std::vector<std::string> IDs();
// The ids with that treatment, in table order; empty for an unknown one.
std::vector<std::string> IDsWithTreatment(std::string_view treatment);
// The kind's treatment; empty for an unknown id (case-sensitive).
Treatment TreatmentOf(std::string_view id);
bool Valid(std::string_view id);
bool IsLieu(std::string_view id);
// True for every id but the empty one and "arbeitszeit": unknown ids count as
// absences.
bool IsAbsence(std::string_view id);
// The approval state of a saved day: "approved" when the caller may approve,
// else "requested" for a quota kind and "approved" for the others.
std::string ApprovalFor(std::string_view id, bool may_approve);

}  // namespace daze::daykind
