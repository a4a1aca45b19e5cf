// The table of the eight day kinds with their treatment, the lookups over it,
// and the approval a new day of a kind starts with.
#include "domains/recording/daykind/daykind.h"

#include <array>

namespace daze::daykind {

namespace {

// Both views point at the header's constants, which live as long as the program, so an entry owns
// no text.
struct Entry {
  std::string_view id;
  std::string_view treatment;
};

// The row order is the order in which Kinds and IDs return. The size is written out: a ninth row
// needs it raised, and with fewer rows the rest would be blank entries whose empty id Find would
// match.
constexpr std::array<Entry, 8> kTable = {{
    {kArbeitszeit, kWork},
    {kUrlaub, kQuota},
    {kZeitausgleich, kLieu},
    {kKrank, kPaid},
    {kPflege, kPaid},
    {kSonderurlaub, kPaid},
    {kUnbezahlt, kUnpaid},
    {kKarenz, kUnpaid},
}};

// The pointer leads into the static table, so callers may keep it and must not free it; null means
// no such id.
const Entry* Find(std::string_view id) {
  for (const Entry& e : kTable) {
    if (e.id == id) return &e;
  }
  return nullptr;
}

}  // namespace

std::vector<Kind> Kinds() {
  std::vector<Kind> out;
  out.reserve(kTable.size());
  for (const Entry& e : kTable) out.push_back({std::string(e.id), std::string(e.treatment)});
  return out;
}

std::vector<std::string> IDs() {
  std::vector<std::string> out;
  out.reserve(kTable.size());
  for (const Entry& e : kTable) out.emplace_back(e.id);
  return out;
}

std::vector<std::string> IDsWithTreatment(std::string_view treatment) {
  std::vector<std::string> out;
  for (const Entry& e : kTable) {
    if (e.treatment == treatment) out.emplace_back(e.id);
  }
  return out;
}

Treatment TreatmentOf(std::string_view id) {
  const Entry* e = Find(id);
  return e ? std::string(e->treatment) : std::string();
}

bool Valid(std::string_view id) { return Find(id) != nullptr; }

bool IsLieu(std::string_view id) { return TreatmentOf(id) == kLieu; }

bool IsAbsence(std::string_view id) { return !id.empty() && id != kArbeitszeit; }

// Without the right to approve, "urlaub" (quota) gives "requested" and "krank" (paid) gives
// "approved". An unknown id has an empty treatment, so it gives "approved" too; Valid is the
// separate test for known ids.
std::string ApprovalFor(std::string_view id, bool may_approve) {
  if (!may_approve && TreatmentOf(id) == kQuota) return "requested";
  return "approved";
}

}  // namespace daze::daykind
