// The run's counters, sizes and business keys, and how a run reports them.
#pragma once

#include <chrono>
#include <cstdint>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "base/core/error.h"

namespace daze::seed {

// The sizes of one scale.
struct ScaleConfig {
  int64_t companies = 0;
  int64_t contact_max = 0;
  int64_t employees = 0;
  int64_t projects = 0;
  int64_t sub_project_max = 0;
  int64_t contractors_max = 0;
  int64_t invoices_max = 0;
  int64_t time_months = 0;
  int64_t protocol_series_max = 0;
  friend bool operator==(const ScaleConfig&, const ScaleConfig&) = default;
};

// "small", "medium" or "large", exactly; anything else fails with
// "unknown scale "<scale>" (want small, medium, or large)".
Result<ScaleConfig> ConfigForScale(std::string_view scale);

struct CountField {
  std::string_view name;
  int64_t value = 0;
};

// What a run created, counter by counter, in the order of every listing.
struct Counts {
  int64_t settings = 0;
  int64_t trades = 0;
  int64_t activities = 0;
  int64_t project_statuses = 0;
  int64_t number_ranges = 0;
  int64_t templates = 0;
  int64_t template_assignments = 0;
  int64_t companies = 0;
  int64_t contacts = 0;
  int64_t photos = 0;
  int64_t employees = 0;
  int64_t projects = 0;
  int64_t sub_projects = 0;
  int64_t project_participants = 0;
  int64_t contractors = 0;
  int64_t protocol_series = 0;
  int64_t protocolen = 0;
  int64_t documents = 0;
  int64_t invoices = 0;
  int64_t time_days = 0;
  int64_t time_entries = 0;
  int64_t bank_transactions = 0;

  // The 22 counters as name and value, in listing order.
  std::vector<CountField> Fields() const;
  friend bool operator==(const Counts&, const Counts&) = default;
};

// Business keys that two runs of one seed compare by.
struct BusinessKeys {
  std::vector<std::string> project_numbers;
  std::vector<std::string> document_numbers;
  std::vector<std::string> time_days_by_emp_code;  // "<employee id>|<day>"
  friend bool operator==(const BusinessKeys&, const BusinessKeys&) = default;
};

// The counters that changed, as "name=<after-before>" joined by blanks;
// "no changes" when none did.
std::string CountDelta(const Counts& before, const Counts& after);

// A step's duration in progress lines: to the nearest millisecond ("850ms",
// "1.5s", "2m3.25s", "1h0m5s").
std::string ProgressDuration(std::chrono::nanoseconds d);
// The summary's duration: cut down to whole milliseconds.
std::string SummaryDuration(std::chrono::nanoseconds d);

// "entity\tcreated\texpected", one row per counter, then the duration twice.
void PrintSummary(std::ostream& out, std::chrono::nanoseconds elapsed, const Counts& created,
                  const Counts& expected);

}  // namespace daze::seed
