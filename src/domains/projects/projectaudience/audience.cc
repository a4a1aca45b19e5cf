// Protocol audiences: creation, renaming, deletion, the members of custom
// audiences and the resolution of who belongs to an audience right now.
#include "domains/projects/projectaudience/audience.h"

#include <set>

#include "base/core/errors.h"
#include "base/core/text.h"
#include "base/core/unicode.h"
#include "base/errors/errors.h"
#include "base/ids/ids.h"
#include "data/dbx/tx.h"

namespace daze::projectaudience {

namespace {

// The comparison is exact, so a kind that differs in case or has spaces around it counts as
// unknown.
bool knownKind(std::string_view kind) {
  return kind == kAudienceAll || kind == kAudienceInternal || kind == kAudienceCustom;
}

// The trimmed code and name, or the validation error of the first blank one.
Error requireCodeAndName(const AudienceInput& in, std::string& code, std::string& name) {
  // Both outputs are filled before the tests, so they are overwritten on failure too; callers use
  // them only after success. The code is tested first, so with both blank the error names the
  // code.
  code = std::string(TrimUnicodeSpace(in.Code));
  name = std::string(TrimUnicodeSpace(in.Name));
  if (code.empty()) return errors::WithDetail(errors::ErrValidation, "code is required");
  if (name.empty()) return errors::WithDetail(errors::ErrValidation, "name is required");
  return {};
}

// The one way audience rows are written here. Creating and seeding pass a fresh id, updating
// passes the stored row with its id. All columns are sent, so a caller must fill the whole row,
// including those it does not want to change.
Result<sql::ProtocolAudience> upsert(const Context& ctx, const sql::Queries& q, const sql::ProtocolAudience& row) {
  return q.UpsertProtocolAudience(ctx, {.ID = row.ID,
                                        .ProjectID = row.ProjectID,
                                        .Kind = row.Kind,
                                        .Code = row.Code,
                                        .Name = row.Name,
                                        .SortOrder = row.SortOrder,
                                        .CreatedAt = row.CreatedAt,
                                        .UpdatedAt = row.UpdatedAt,
                                        .UpdatedByID = row.UpdatedByID});
}

}  // namespace

AudienceService NewAudienceService(dbx::Pool& pool) { return AudienceService(pool); }

// Fits the lookups here, which return the query's error unwrapped.
bool IsAudienceNotFound(const Error& err) { return Is(err, ErrNoRows); }

// Membership is worked out at each call: "all" and "internal" audiences are read from the
// project's current participants by project id, so they follow changes there with no stored list
// to maintain. Only the remaining kind reads stored members, by audience id.
Result<AudienceMembers> resolveAudienceMembersFor(const Context& ctx, dbx::DBTX& db,
                                                  const sql::ProtocolAudience& audience) {
  const sql::Queries q(db);
  Result<std::vector<std::string>> ids = std::vector<std::string>{};
  if (audience.Kind == kAudienceAll) {
    ids = q.ListProjectParticipantIDs(ctx, audience.ProjectID);
  } else if (audience.Kind == kAudienceInternal) {
    ids = q.ListInternalProjectParticipantIDs(ctx, audience.ProjectID);
  } else {
    // Reached by every kind other than the two above, so a new derived kind needs its own branch
    // or it would be looked up in the stored members.
    ids = q.ListProtocolAudienceMembers(ctx, audience.ID);
  }
  if (!ids.ok()) return ids.error();
  return AudienceMembers{.AudienceID = audience.ID, .Kind = audience.Kind, .ParticipantIDs = std::move(*ids)};
}

// The lookup and the resolution use the same `db`, so a caller inside a transaction gets members
// that match its own uncommitted changes. A missing audience ends here with the lookup's error.
Result<AudienceMembers> ResolveAudienceMembers(const Context& ctx, dbx::DBTX& db, const std::string& audience_id) {
  const sql::Queries q(db);
  auto audience = q.GetProtocolAudience(ctx, audience_id);
  if (!audience.ok()) return audience.error();
  return resolveAudienceMembersFor(ctx, db, *audience);
}

Result<std::vector<sql::ProtocolAudience>> ListProjectAudiences(const Context& ctx, dbx::DBTX& db,
                                                               const std::string& project_id, int32_t limit) {
  // Always starts at offset 0: a project with more than `limit` audiences gives only the first
  // `limit`, and no total tells the caller so. ListAudiences is the paged form.
  return sql::Queries(db).ListProtocolAudiences(ctx, {.ProjectID = project_id, .Limit = limit, .Offset = 0});
}

Result<sql::ProtocolAudience> GetAudience(const Context& ctx, dbx::DBTX& db, const std::string& audience_id) {
  return sql::Queries(db).GetProtocolAudience(ctx, audience_id);
}

Result<sql::ProtocolAudience> AudienceOfKind(const Context& ctx, dbx::DBTX& db, const std::string& project_id,
                                             std::string_view kind) {
  // The kind is passed on without a knownKind check, so an unknown one is left to the query.
  return sql::Queries(db).GetProtocolAudienceByKind(ctx, {.ProjectID = project_id, .Kind = std::string(kind)});
}

Result<std::vector<std::string>> ParticipantIDsOfParty(const Context& ctx, dbx::DBTX& db,
                                                       const std::string& project_id,
                                                       const std::optional<std::string>& company_id,
                                                       const std::optional<std::string>& contact_id) {
  return sql::Queries(db).ListProjectParticipantIDsForParty(
      ctx, {.ProjectID = project_id, .CompanyID = company_id, .ContactID = contact_id});
}

// Replaces the whole list: old members are deleted, then the given ones inserted. An error halfway
// would leave the list cut short, so `q` must belong to a transaction, as it does in all three
// callers here.
Error replaceAudienceMembers(const Context& ctx, const sql::Queries& q, const std::vector<std::string>& participant_ids,
                             const sql::ProtocolAudience& audience) {
  // Comes before the delete so that a derived audience is refused with nothing touched. Even an
  // empty list is refused for it.
  if (audience.Kind != kAudienceCustom) {
    return errors::Detailf(errors::ErrValidation, "the {} audience derives its members from the project's participants",
                           Quote(audience.Kind));
  }
  if (Error err = q.DeleteProtocolAudienceMembers(ctx, audience.ID)) return err;
  const SysTime now = Now();
  std::set<std::string, std::less<>> seen;
  for (const std::string& raw : participant_ids) {
    std::string id(TrimUnicodeSpace(raw));
    // Blank ids are skipped, and repeated ones count once after trimming, so the same member is
    // not inserted twice. {" a ", "a", "", "b"} inserts a and b.
    if (id.empty() || !seen.insert(id).second) continue;
    if (Error err =
            q.InsertProtocolAudienceMember(ctx, {.AudienceID = audience.ID, .ParticipantID = id, .CreatedAt = now})) {
      return err;
    }
  }
  return {};
}

// Writes the two audiences whose kinds CreateAudience refuses. It opens no transaction: if the
// second row fails, the first is undone only when `db` is a transaction the caller rolls back.
Error SeedProjectAudiences(const Context& ctx, dbx::DBTX& db, const std::string& project_id,
                           const std::optional<std::string>& editor_id) {
  const sql::Queries q(db);
  struct standard {
    std::string_view kind, code, name;
    int64_t sort;
  };
  // Codes and names are stored as data, so editing them here affects only rows seeded afterwards.
  // The sort values number the entries in this order.
  static constexpr standard kStandard[] = {
      {kAudienceAll, "alle", "Alle Projektbeteiligten", 0},
      {kAudienceInternal, "intern", "Intern", 1},
  };
  const SysTime now = Now();
  for (const standard& s : kStandard) {
    auto row = upsert(ctx, q,
                      {.ID = ids::New(),
                       .ProjectID = project_id,
                       .Kind = std::string(s.kind),
                       .Code = std::string(s.code),
                       .Name = std::string(s.name),
                       .SortOrder = s.sort,
                       .CreatedAt = now,
                       .UpdatedAt = now,
                       .UpdatedByID = editor_id});
    if (!row.ok()) return row.error();
  }
  return {};
}

Result<AudiencePage> AudienceService::ListAudiences(const Context& ctx, const std::string& project_id, int32_t limit,
                                                    int32_t offset) const {
  const sql::Queries q(pool_);
  // Total counts all audiences of the project and not just the page: with 7 audiences, limit 5 and
  // offset 5, Items holds 2 and Total is 7.
  auto total = q.CountProtocolAudiences(ctx, project_id);
  if (!total.ok()) return total.error();
  auto rows = q.ListProtocolAudiences(ctx, {.ProjectID = project_id, .Limit = limit, .Offset = offset});
  if (!rows.ok()) return rows.error();
  return AudiencePage{.Items = std::move(*rows), .Total = *total};
}

Result<sql::ProtocolAudience> AudienceService::GetAudience(const Context& ctx, const std::string& audience_id) const {
  // The namespace qualifier is needed, since a bare GetAudience inside the class would find this
  // method and not the free function.
  return projectaudience::GetAudience(ctx, pool_, audience_id);
}

Result<sql::ProtocolAudience> AudienceService::CreateAudience(const Context& ctx, const std::string& project_id,
                                                             const AudienceInput& in) const {
  // An empty kind means custom. The next two tests separate an unknown kind (validation) from a
  // known one that may not be created here (conflict), so past them `kind` is always custom and
  // replaceAudienceMembers cannot refuse it.
  const std::string kind = in.Kind.empty() ? std::string(kAudienceCustom) : in.Kind;
  if (!knownKind(kind)) return errors::Detailf(errors::ErrValidation, "unknown audience kind {}", Quote(kind));
  if (kind != kAudienceCustom) {
    return errors::Detailf(errors::ErrConflict, "a project's {} audience is created with the project", Quote(kind));
  }
  std::string code, name;
  // Done before the transaction opens, so faulty input costs no database work.
  if (Error err = requireCodeAndName(in, code, name)) return err;
  return dbx::InTx(ctx, pool_, {.name = "protocol.audience.create"}, [&](const sql::Queries& q) -> Result<sql::ProtocolAudience> {
    const SysTime now = Now();
    auto row = upsert(ctx, q,
                      {.ID = ids::New(),
                       .ProjectID = project_id,
                       .Kind = kind,
                       .Code = code,
                       .Name = name,
                       .SortOrder = in.SortOrder.value_or(0),
                       .CreatedAt = now,
                       .UpdatedAt = now,
                       .UpdatedByID = in.UpdatedByID});
    if (!row.ok()) return row.error();
    // Without a list the new audience simply has no members. With one, a failed member insert
    // fails the create as a whole, since the error leaves the transaction body.
    if (in.ParticipantIDs) {
      if (Error err = replaceAudienceMembers(ctx, q, *in.ParticipantIDs, *row)) return err;
    }
    return row;
  });
}

Result<sql::ProtocolAudience> AudienceService::UpdateAudience(const Context& ctx, const std::string& audience_id,
                                                             const AudienceInput& in) const {
  std::string code, name;
  if (Error err = requireCodeAndName(in, code, name)) return err;
  return dbx::InTx(ctx, pool_, {.name = "protocol.audience.update"}, [&](const sql::Queries& q) -> Result<sql::ProtocolAudience> {
    // Read inside the transaction, so the fields kept below come from the same unit of work that
    // writes them back.
    auto stored = q.LockProtocolAudience(ctx, audience_id);
    if (!stored.ok()) return stored.error();
    // Starting from the stored row keeps ID, ProjectID, Kind and CreatedAt. in.Kind is not read
    // here, so an update cannot change the kind.
    sql::ProtocolAudience next = *stored;
    next.Code = code;
    next.Name = name;
    // An absent sort order keeps the stored one, a given 0 is taken as 0: stored 4 stays 4 when
    // absent and becomes 0 when 0 is sent. The editor below has no such fallback and is taken as
    // given.
    next.SortOrder = in.SortOrder.value_or(stored->SortOrder);
    next.UpdatedAt = Now();
    next.UpdatedByID = in.UpdatedByID;
    auto row = upsert(ctx, q, next);
    if (!row.ok()) return row.error();
    // An absent list leaves the members alone, an empty one clears them. For an audience that is
    // not custom the list must be absent: renaming it works, but sending any list fails the whole
    // update.
    if (in.ParticipantIDs) {
      if (Error err = replaceAudienceMembers(ctx, q, *in.ParticipantIDs, *row)) return err;
    }
    return row;
  });
}

Error AudienceService::DeleteAudience(const Context& ctx, const std::string& audience_id) const {
  const sql::Queries q(pool_);
  // Loaded first because the kind decides whether deletion is allowed; an unknown id also ends
  // here with the lookup's error.
  auto audience = q.GetProtocolAudience(ctx, audience_id);
  if (!audience.ok()) return audience.error();
  if (audience->Kind != kAudienceCustom) {
    return errors::Detailf(errors::ErrConflict, "a project always has its {} audience", Quote(audience->Kind));
  }
  return q.DeleteProtocolAudience(ctx, audience_id);
}

Result<AudienceMembers> AudienceService::ReplaceAudienceMembers(const Context& ctx, const std::string& audience_id,
                                                                const std::vector<std::string>& participant_ids) const {
  return dbx::InTx(ctx, pool_, {.name = "protocol.audience.members"}, [&](const sql::Queries& q) -> Result<AudienceMembers> {
    auto audience = q.LockProtocolAudience(ctx, audience_id);
    if (!audience.ok()) return audience.error();
    if (Error err = replaceAudienceMembers(ctx, q, participant_ids, *audience)) return err;
    // Reads the members back on the same transaction, so the answer shows the stored list after
    // trimming and removal of duplicates and not the ids as they were sent.
    return resolveAudienceMembersFor(ctx, q.db(), *audience);
  });
}

}  // namespace daze::projectaudience
