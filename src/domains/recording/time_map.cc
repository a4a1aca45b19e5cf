// Time days and entries: the service's records of an input, the answers of
// stored rows and the labels of their projects and sub-projects.
#include "base/core/text.h"
#include "base/core/unicode.h"
#include "domains/recording/daykind/daykind.h"
#include "domains/recording/recordstore/recordstore.h"
#include "domains/recording/time_days.h"
#include "frame/helpers.h"

namespace daze::recording {

namespace {

// Trimmed; a blank text becomes absent.
std::optional<std::string> trimmedOrAbsent(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  std::string_view t = TrimUnicodeSpace(*text);
  if (t.empty()) return std::nullopt;
  return std::string(t);
}

}  // namespace

Error timeRefLabels::load(const Context& ctx, const dbx::Handle& q,
                          const std::vector<recordstore::TimeEntry>& entries) {
  std::vector<std::string> projects, subProjects;
  for (const recordstore::TimeEntry& e : entries) {
    if (e.ProjectID && asked.insert(*e.ProjectID).second) projects.push_back(*e.ProjectID);
  }
  for (const recordstore::TimeEntry& e : entries) {
    if (e.SubProjectID && asked.insert(*e.SubProjectID).second) subProjects.push_back(*e.SubProjectID);
  }
  if (!projects.empty()) {
    auto rows = projectstore::ListProjectLabels(ctx, q.db(), projects);
    if (!rows.ok()) return rows.error();
    for (projectstore::ProjectLabel& r : *rows) this->projects.emplace(r.ID, std::move(r));
  }
  if (!subProjects.empty()) {
    auto rows = projectstore::ListSubProjectLabels(ctx, q.db(), subProjects);
    if (!rows.ok()) return rows.error();
    for (projectstore::SubProjectLabel& r : *rows) this->subProjects.emplace(r.ID, std::move(r));
  }
  return {};
}

apigen::TimeDayInput normalizeTimeDayInput(apigen::TimeDayInput in) {
  if (in.Entries) {
    for (apigen::TimeEntryInput& e : *in.Entries) {
      e.ProjectId = trimmedOrAbsent(e.ProjectId);
      e.SubProjectId = trimmedOrAbsent(e.SubProjectId);
      e.ActivityId = trimmedOrAbsent(e.ActivityId);
      e.StartTime = trimmedOrAbsent(e.StartTime);
      e.EndTime = trimmedOrAbsent(e.EndTime);
    }
  }
  return in;
}

std::string timeDayKind(const apigen::TimeDayInput& in) {
  return in.Kind ? *in.Kind : std::string(daykind::kArbeitszeit);
}

recordservice::DayInput dayInputOf(const apigen::TimeDayInput& in) {
  recordservice::DayInput out{.EmployeeID = in.EmployeeId,
                              .Kind = timeDayKind(in),
                              .AbsenceStartTime = in.AbsenceStartTime,
                              .AbsenceEndTime = in.AbsenceEndTime,
                              .TravelNote = in.TravelNote,
                              .Note = in.Note,
                              .OvertimeCarryMinutes = in.OvertimeCarryMinutes};
  if (in.Entries) {
    out.Entries.reserve(in.Entries->size());
    for (const apigen::TimeEntryInput& e : *in.Entries) out.Entries.push_back(entryInputOf(e));
  }
  return out;
}

recordservice::EntryInput entryInputOf(const apigen::TimeEntryInput& in) {
  return {.ProjectID = in.ProjectId,
          .SubProjectID = in.SubProjectId,
          .ActivityID = in.ActivityId,
          .StartTime = in.StartTime,
          .EndTime = in.EndTime,
          .Minutes = in.Minutes,
          .CorrectedMinutes = in.CorrectedMinutes,
          .OvertimeMinutes = in.OvertimeMinutes,
          .Note = in.Note};
}

std::optional<std::string> clockText(const std::optional<std::string>& stored) {
  if (!stored) return std::nullopt;
  return stored->substr(0, 5);
}

apigen::TimeEntry mapTimeEntry(const timeRefLabels* labels, const recordstore::TimeEntry& row) {
  apigen::TimeEntry e{.ActivityId = row.ActivityID,
                      .CorrectedMinutes = row.CorrectedMinutes,
                      .EndTime = clockText(row.EndTime),
                      .Id = row.ID,
                      .Minutes = row.Minutes,
                      .Note = row.Note,
                      .OvertimeMinutes = row.OvertimeMinutes,
                      .ProjectId = row.ProjectID,
                      .StartTime = clockText(row.StartTime),
                      .SubProjectId = row.SubProjectID,
                      .TimeDayId = row.TimeDayID};
  if (labels && row.ProjectID) {
    if (auto it = labels->projects.find(*row.ProjectID); it != labels->projects.end()) {
      e.ProjectNumber = it->second.Number;
      e.ProjectName = it->second.Name;
    }
  }
  if (labels && row.SubProjectID) {
    if (auto it = labels->subProjects.find(*row.SubProjectID); it != labels->subProjects.end()) {
      e.SubProjectNo = it->second.SubNo;
      e.SubProjectName = it->second.Name;
    }
  }
  return e;
}

apigen::TimeDay mapTimeDay(const std::vector<recordstore::TimeEntry>& entries, const timeRefLabels* labels,
                           const recordstore::TimeDay& day) {
  apigen::TimeDay out{.AbsenceEndTime = clockText(day.AbsenceEndTime),
                      .AbsenceStartTime = clockText(day.AbsenceStartTime),
                      .Approval = day.Approval,
                      .Audit = frame::versionedAudit(day.CreatedAt, day.UpdatedAt, day.UpdatedByID),
                      .Day = FormatDate(day.Day),
                      .DeletedAt = std::nullopt,
                      .EmployeeId = day.EmployeeID,
                      .Id = day.ID,
                      .Kind = day.Kind,
                      .Note = day.Note,
                      .OvertimeCarryMinutes = day.OvertimeCarryMinutes,
                      .SettledInId = day.SettledInID,
                      .TravelNote = day.TravelNote};
  out.Entries.emplace();
  out.Entries->reserve(entries.size());
  for (const recordstore::TimeEntry& e : entries) out.Entries->push_back(mapTimeEntry(labels, e));
  out.Violations.emplace();
  return out;
}

}  // namespace daze::recording
