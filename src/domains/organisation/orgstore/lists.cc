// The office-maintained lists: reading a list's entries, replacing a list with
// the refusals of foreign and still-used entries, and the readers of the other packages.
#include "domains/organisation/orgstore/orgstore.h"

#include <set>

#include "base/core/errors.h"

namespace daze::orgstore {

// Kinds to match with Is. ReplaceList wraps them through entryFault, whose message is that of the
// cause, so these texts are not what the wrapped error reads as.
const Error ErrEntryElsewhere = Error::New("lookup entry belongs to another list");
const Error ErrEntryRejected = Error::New("lookup entry not written");
const Error ErrEntryInUse = Error::New("lookup entry still in use");

namespace {

// The SQLSTATE of a reference to the row that a statement removes.
constexpr std::string_view kForeignKeyViolation = "23503";

// As gives null for an error that did not come from PostgreSQL, so a fault of another sort is not
// taken for a row still in use.
bool isForeignKeyViolation(const Error& err) {
  const PgError* pg = As<PgError>(err);
  return pg && pg->sqlstate == kForeignKeyViolation;
}

// The refusal `kind` for entry `e`, with the cause's text and the cause.
Error entryFault(const Error& kind, const Error& cause, const ListEntry& e) {
  // Kind and cause are both wrapped: a caller can match the kind with Is, read the entry with As,
  // and still reach the database error underneath.
  return Error::WithPayload(cause.message(), e, {kind, cause});
}

}  // namespace

Result<std::vector<sql::ListLookupValuesRow>> ListEntries(const Context& ctx, dbx::DBTX& db,
                                                          const std::string& group_code) {
  return sql::Queries(db).ListLookupValues(ctx, group_code);
}

// Writes first, then deletes what was not submitted. With a and b stored and b and c submitted, b
// and c are written, the list then reads a, b, c, and only a is deleted.
Error ReplaceList(const Context& ctx, dbx::DBTX& tx, const ListReplacement& list) {
  const sql::Queries q(tx);
  // The group comes before its entries, which are written under its code; a list replaced for the
  // first time is created here.
  if (Error err = q.EnsureLookupGroup(ctx, {.Code = list.Code, .Name = list.Name})) return err;
  std::set<std::string, std::less<>> kept;
  for (const ListEntry& e : list.Entries) {
    auto id = q.UpsertLookupValue(ctx, {.ID = e.ID,
                                        .GroupCode = list.Code,
                                        .Name = e.Name,
                                        .SortOrder = e.SortOrder,
                                        .Code = e.Code,
                                        .IsOpen = e.Open});
    if (!id.ok()) {
      // An upsert that returns no row means that the id is held by another list, so the entry was
      // not written. Other failures are the database rejecting the entry itself.
      return entryFault(Is(id.error(), ErrNoRows) ? ErrEntryElsewhere : ErrEntryRejected, id.error(), e);
    }
    kept.insert(e.ID);
  }
  // Read after the upserts, so the result includes the rows just written; `kept` tells them from
  // the ones to delete.
  auto stored = q.ListLookupValues(ctx, list.Code);
  if (!stored.ok()) return stored.error();
  for (const sql::ListLookupValuesRow& row : *stored) {
    if (kept.contains(row.ID)) continue;
    // In PostgreSQL a failed statement makes the whole transaction unusable until a rollback. The
    // savepoint confines a refused delete, so the transaction is usable again when the refusal is
    // returned. It is released after each successful delete, and the name is used anew for the
    // next row.
    if (auto sp = tx.Exec(ctx, "SAVEPOINT lookup_delete"); !sp.ok()) return sp.error();
    Error err = q.DeleteLookupValue(ctx, {.ID = row.ID, .GroupCode = list.Code});
    if (err && isForeignKeyViolation(err)) {
      (void)tx.Exec(ctx, "ROLLBACK TO SAVEPOINT lookup_delete");
      // Only the id is filled in; the name and the other members of this payload keep their
      // defaults.
      return entryFault(ErrEntryInUse, err, {.ID = row.ID});
    }
    if (err) return err;
    if (auto rel = tx.Exec(ctx, "RELEASE SAVEPOINT lookup_delete"); !rel.ok()) return rel.error();
  }
  return Error();
}

// Runs on whatever handle the caller gives, as the readers below do: with a transaction it sees
// that transaction's own writes, with the pool only committed ones.
Result<std::vector<sql::ListProjectStatusesRow>> ProjectStatuses(const Context& ctx, dbx::DBTX& db) {
  return sql::Queries(db).ListProjectStatuses(ctx);
}

Result<int64_t> CountActiveTrade(const Context& ctx, dbx::DBTX& db, const std::string& id) {
  return sql::Queries(db).CountTrade(ctx, id);
}

Result<sql::GetLookupGroupRow> LookupGroup(const Context& ctx, dbx::DBTX& db, const std::string& code) {
  return sql::Queries(db).GetLookupGroup(ctx, code);
}

Result<std::vector<sql::ListLookupCategoriesRow>> LookupEntries(const Context& ctx, dbx::DBTX& db,
                                                                const std::string& group_code) {
  return sql::Queries(db).ListLookupCategories(ctx, group_code);
}

// Needs no group code, because an id belongs to one list at a time; ReplaceList refuses an id that
// another list holds.
Result<int64_t> CountLookupValue(const Context& ctx, dbx::DBTX& db, const std::string& id) {
  return sql::Queries(db).CountLookupValue(ctx, id);
}

Result<std::vector<sql::ListActivitiesRow>> Activities(const Context& ctx, dbx::DBTX& db) {
  return sql::Queries(db).ListActivities(ctx);
}

Result<std::vector<sql::ListProtocolCategoriesRow>> ProtocolCategories(const Context& ctx, dbx::DBTX& db) {
  return sql::Queries(db).ListProtocolCategories(ctx);
}

}  // namespace daze::orgstore
