// The counters by name, the three scales' sizes, the difference of two counts,
// durations as the progress and the summary show them, and the run's summary.
#include "cmd/seed/counts.h"

#include <fmt/format.h>

#include "base/core/text.h"

namespace daze::seed {
namespace {

// One table pairs each counter's printed name with a pointer to its member in Counts, and the
// listing, the difference and the summary all walk it. Its order is thus the order of every
// output. A counter added to Counts without a row here is still compared by ==, but is missing
// from all three.
struct Named {
  std::string_view name;
  int64_t Counts::*field;
};

constexpr Named kCounters[] = {
    {"settings", &Counts::settings},
    {"trades", &Counts::trades},
    {"activities", &Counts::activities},
    {"project_statuses", &Counts::project_statuses},
    {"number_ranges", &Counts::number_ranges},
    {"templates", &Counts::templates},
    {"template_assignments", &Counts::template_assignments},
    {"companies", &Counts::companies},
    {"contacts", &Counts::contacts},
    {"photos", &Counts::photos},
    {"employees", &Counts::employees},
    {"projects", &Counts::projects},
    {"sub_projects", &Counts::sub_projects},
    {"project_participants", &Counts::project_participants},
    {"contractors", &Counts::contractors},
    {"protocol_series", &Counts::protocol_series},
    {"protocolen", &Counts::protocolen},
    {"documents", &Counts::documents},
    {"invoices", &Counts::invoices},
    {"time_days", &Counts::time_days},
    {"time_entries", &Counts::time_entries},
    {"bank_transactions", &Counts::bank_transactions},
};

}  // namespace

Result<ScaleConfig> ConfigForScale(std::string_view scale) {
  // The values are assigned by position, so they must follow the member order of ScaleConfig: here
  // 10 companies, at most 2 contacts each, 4 employees, 6 projects and so on. A member inserted in
  // the middle would shift the rest.
  if (scale == "small") return ScaleConfig{10, 2, 4, 6, 2, 2, 2, 3, 1};
  if (scale == "medium") return ScaleConfig{40, 4, 12, 25, 5, 2, 3, 18, 2};
  if (scale == "large") return ScaleConfig{200, 4, 30, 120, 5, 2, 3, 36, 2};
  return Errorf("unknown scale {} (want small, medium, or large)", Quote(scale));
}

std::vector<CountField> Counts::Fields() const {
  std::vector<CountField> out;
  out.reserve(std::size(kCounters));
  for (const Named& c : kCounters) out.push_back({c.name, this->*c.field});
  return out;
}

std::string CountDelta(const Counts& before, const Counts& after) {
  std::string out;
  for (const Named& c : kCounters) {
    // The difference is signed, so a counter that fell appears with a minus; 3 before and 5 after
    // gives "=2".
    int64_t d = after.*c.field - before.*c.field;
    if (d == 0) continue;
    if (!out.empty()) out += ' ';
    out += fmt::format("{}={}", c.name, d);
  }
  return out.empty() ? "no changes" : out;
}

std::string ProgressDuration(std::chrono::nanoseconds d) {
  // 1.6 milliseconds are shown as 2ms here, but as 1ms by SummaryDuration, which drops the
  // fraction.
  return FormatDuration(std::chrono::round<std::chrono::milliseconds>(d));
}

std::string SummaryDuration(std::chrono::nanoseconds d) {
  return FormatDuration(std::chrono::duration_cast<std::chrono::milliseconds>(d));
}

void PrintSummary(std::ostream& out, std::chrono::nanoseconds elapsed, const Counts& created,
                  const Counts& expected) {
  std::string text = "entity\tcreated\texpected\n";
  std::vector<CountField> got = created.Fields(), want = expected.Fields();
  // Both lists come from the same table, so one index names the same counter in each.
  for (size_t i = 0; i < got.size(); ++i) text += fmt::format("{}\t{}\t{}\n", got[i].name, got[i].value, want[i].value);
  std::string d = SummaryDuration(elapsed);
  text += fmt::format("duration\t{}\t{}\n", d, d);
  out << text;
}

}  // namespace daze::seed
