// Leave profiles: read with their records, replaced as a whole by a save,
// and the evidence files their absences and notices point at.
#include "base/core/errors.h"
#include "base/ids/ids.h"
#include "domains/leave/vacationstore/vacationstore.h"

namespace daze::vacationstore {

namespace {

// Inserts each row of the list under a new id and its position; the first
// failure ends it.
template <class Params, class Insert>
Error insertEach(std::vector<Params>& rows, const std::string& profile_id, Insert insert) {
  for (size_t i = 0; i < rows.size(); ++i) {
    Params& row = rows[i];
    // Overwrites whatever ID, profile and position the caller had put into the row, which is why
    // the list is taken by mutable reference.
    row.ID = ids::New();
    row.LeaveProfileID = profile_id;
    // Counts from zero in list order, so the third row is stored with 2.
    row.SortOrder = static_cast<int64_t>(i);
    if (Error err = insert(row)) return err;
  }
  return Error();
}

// Reads one list of the profile's records into `out`.
template <class Row, class List>
Error readInto(std::vector<Row>& out, List list) {
  auto rows = list();
  // On failure `out` keeps its former content, and the caller gives up the whole load.
  if (!rows.ok()) return rows.error();
  out = std::move(*rows);
  return Error();
}

}  // namespace

// An empty optional means the employee has no profile, which is not an error. If one of the record
// lists cannot be read, the whole call fails, so a returned profile is never short of a list that
// could not be loaded.
Result<std::optional<LeaveProfileRows>> LoadLeaveProfile(const Context& ctx, dbx::DBTX& db,
                                                         const std::string& employee_id) {
  const sql::Queries q(db);
  Result<sql::LeaveProfile> row = q.GetLeaveProfileByEmployee(ctx, employee_id);
  if (!row.ok()) {
    if (Is(row.error(), ErrNoRows)) return std::optional<LeaveProfileRows>();
    return row.error();
  }
  LeaveProfileRows out{.Profile = std::move(*row)};
  // Refers into `out`, which is not moved until the return. The lambdas below capture it by
  // reference, and readInto runs each of them at once.
  const std::string& id = out.Profile.ID;
  if (Error err = readInto(out.Absences, [&] { return q.ListLeaveAbsences(ctx, id); })) return err;
  if (Error err = readInto(out.Payouts, [&] { return q.ListLeavePayouts(ctx, id); })) return err;
  if (Error err = readInto(out.Carryovers, [&] { return q.ListLeaveCarryovers(ctx, id); })) return err;
  if (Error err = readInto(out.Notices, [&] { return q.ListLeaveNotices(ctx, id); })) return err;
  if (Error err = readInto(out.PriorService, [&] { return q.ListLeavePriorService(ctx, id); })) return err;
  if (Error err = readInto(out.PriorEmployerLeave, [&] { return q.ListLeavePriorEmployerLeave(ctx, id); })) {
    return err;
  }
  if (Error err = readInto(out.SeverelyDisabled, [&] { return q.ListLeaveSeverelyDisabled(ctx, id); })) return err;
  if (Error err = readInto(out.Hausgemeinschaft, [&] { return q.ListLeaveHausgemeinschaft(ctx, id); })) return err;
  if (Error err = readInto(out.NightHeavyWork, [&] { return q.ListLeaveNightHeavyWork(ctx, id); })) return err;
  return std::optional<LeaveProfileRows>(std::move(out));
}

// Deletes and inserts anew instead of updating, so the profile and its records get new ids with
// each save and no caller may hold on to the old ones. It opens no transaction itself: `db` has to
// be inside one, or a failure halfway would leave the employee with the old profile gone and the
// new one incomplete. `w` is taken by value because ids and positions are written into it.
Error ReplaceLeaveProfile(const Context& ctx, dbx::DBTX& db, const std::string& employee_id, LeaveProfileWrite w) {
  const sql::Queries q(db);
  // Comes first so that the new profile is not inserted beside the old one.
  if (Error err = q.DeleteLeaveProfileByEmployee(ctx, employee_id)) return err;
  w.Profile.ID = ids::New();
  w.Profile.EmployeeID = employee_id;
  Result<std::string> id = q.InsertLeaveProfile(ctx, w.Profile);
  if (!id.ok()) return id.error();
  // The records below refer to this id, so the profile has to be inserted before them.
  const std::string& pid = *id;
  if (Error err = insertEach(w.Absences, pid, [&](const auto& r) { return q.InsertLeaveAbsence(ctx, r); })) return err;
  if (Error err = insertEach(w.Payouts, pid, [&](const auto& r) { return q.InsertLeavePayout(ctx, r); })) return err;
  if (Error err = insertEach(w.Carryovers, pid, [&](const auto& r) { return q.InsertLeaveCarryover(ctx, r); })) {
    return err;
  }
  if (Error err = insertEach(w.Notices, pid, [&](const auto& r) { return q.InsertLeaveNotice(ctx, r); })) return err;
  if (Error err = insertEach(w.PriorService, pid, [&](const auto& r) { return q.InsertLeavePriorService(ctx, r); })) {
    return err;
  }
  if (Error err = insertEach(w.PriorEmployerLeave, pid,
                             [&](const auto& r) { return q.InsertLeavePriorEmployerLeave(ctx, r); })) {
    return err;
  }
  if (Error err = insertEach(w.SeverelyDisabled, pid,
                             [&](const auto& r) { return q.InsertLeaveSeverelyDisabled(ctx, r); })) {
    return err;
  }
  if (Error err = insertEach(w.NightHeavyWork, pid,
                             [&](const auto& r) { return q.InsertLeaveNightHeavyWork(ctx, r); })) {
    return err;
  }
  return insertEach(w.Hausgemeinschaft, pid, [&](const auto& r) { return q.InsertLeaveHausgemeinschaft(ctx, r); });
}

// Looks through the employee's own absences first and then the notices, so a hash known only from
// another employee's profile is not found. An empty optional means no profile or no match; an
// empty string means the file is on record but has no name. Callers have to keep the two apart.
Result<std::optional<std::string>> LeaveEvidenceFileName(const Context& ctx, dbx::DBTX& db,
                                                         const std::string& employee_id, const std::string& sha256) {
  const sql::Queries q(db);
  Result<sql::LeaveProfile> profile = q.GetLeaveProfileByEmployee(ctx, employee_id);
  if (!profile.ok()) {
    if (Is(profile.error(), ErrNoRows)) return std::optional<std::string>();
    return profile.error();
  }
  Result<std::vector<sql::LeaveAbsence>> absences = q.ListLeaveAbsences(ctx, profile->ID);
  if (!absences.ok()) return absences.error();
  for (const sql::LeaveAbsence& a : *absences) {
    // An absence without evidence holds no hash and so equals no `sha256`, not even an empty one.
    // The first match decides, whatever names later records give the same file.
    if (a.EvidenceSha256 == sha256) return std::optional<std::string>(a.EvidenceFilename.value_or(""));
  }
  // Read only when no absence matched.
  Result<std::vector<sql::LeaveNotice>> notices = q.ListLeaveNotices(ctx, profile->ID);
  if (!notices.ok()) return notices.error();
  for (const sql::LeaveNotice& n : *notices) {
    if (n.DeliveryEvidenceSha256 == sha256) return std::optional<std::string>(n.DeliveryEvidenceFilename.value_or(""));
  }
  return std::optional<std::string>();
}

}  // namespace daze::vacationstore
