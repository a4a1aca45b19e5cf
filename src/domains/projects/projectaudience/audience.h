// Protocol audiences: the named sets of a project's participants that
// protocol items and entries are written for. Every project has the two
// derived audiences "all" (every live participant) and "internal" (the live
// participants that are employees), seeded with the project; further
// audiences are "custom" and keep their members as stored rows.
//
//   projectaudience::AudienceService audiences = projectaudience::NewAudienceService(pool);
//   auto row = audiences.CreateAudience(ctx, project_id, {.Code = "bh", .Name = "Bauherr"});
//   auto members = projectaudience::ResolveAudienceMembers(ctx, pool, row->ID);
//
// The protocols read the audiences through the functions below, over their
// connection or transaction:
//
//   auto all = projectaudience::AudienceOfKind(ctx, q.db(), project_id, projectaudience::kAudienceAll);
//
// Errors wrap the domain sentinels ("validation failed", "conflict"); a
// missing audience is the database's no-rows error (IsAudienceNotFound).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/core/context.h"
#include "base/core/error.h"
#include "data/dbx/dbx.h"
#include "domains/projects/projectaudience/sql/queries.h"

namespace daze::projectaudience {

inline constexpr std::string_view kAudienceAll = "all";
inline constexpr std::string_view kAudienceInternal = "internal";
inline constexpr std::string_view kAudienceCustom = "custom";

// The input of creating and updating an audience. Code and name are trimmed
// by the service.
struct AudienceInput {
  std::string Kind;  // empty: "custom"; ignored by updates
  std::string Code;
  std::string Name;
  std::optional<int64_t> SortOrder;
  // Absent leaves the members alone; a list (also an empty one) replaces
  // them.
  std::optional<std::vector<std::string>> ParticipantIDs;
  std::optional<std::string> UpdatedByID;  // the acting employee
};

// Who belongs to an audience right now, ordered by participant id.
struct AudienceMembers {
  std::string AudienceID;
  std::string Kind;
  std::vector<std::string> ParticipantIDs;
};

struct AudiencePage {
  std::vector<sql::ProtocolAudience> Items;
  int64_t Total = 0;
};

class AudienceService {
 public:
  explicit AudienceService(dbx::Pool& pool) : pool_(pool) {}

  // The project's audiences ("all", "internal", then the custom ones by sort
  // order, code and id) and the count of all of them; the caller bounds
  // limit and offset.
  Result<AudiencePage> ListAudiences(const Context& ctx, const std::string& project_id, int32_t limit,
                                     int32_t offset) const;
  // The audience with the id, of any kind.
  Result<sql::ProtocolAudience> GetAudience(const Context& ctx, const std::string& audience_id) const;
  // A custom audience of the project, with its members when the input
  // carries a list.
  Result<sql::ProtocolAudience> CreateAudience(const Context& ctx, const std::string& project_id,
                                              const AudienceInput& in) const;
  // New code, name and sort order (absent: the stored one); the kind never
  // changes. A member list on a derived audience refuses the whole update.
  Result<sql::ProtocolAudience> UpdateAudience(const Context& ctx, const std::string& audience_id,
                                              const AudienceInput& in) const;
  // Deletes a custom audience with its stored members; the database refuses
  // it while an item or entry names the audience.
  Error DeleteAudience(const Context& ctx, const std::string& audience_id) const;
  // Sets a custom audience's members wholesale and answers the members
  // after the change.
  Result<AudienceMembers> ReplaceAudienceMembers(const Context& ctx, const std::string& audience_id,
                                                 const std::vector<std::string>& participant_ids) const;

 private:
  dbx::Pool& pool_;
};

AudienceService NewAudienceService(dbx::Pool& pool);

// The members of the audience with the id, through db (the pool or a
// transaction).
Result<AudienceMembers> ResolveAudienceMembers(const Context& ctx, dbx::DBTX& db, const std::string& audience_id);
Result<AudienceMembers> resolveAudienceMembersFor(const Context& ctx, dbx::DBTX& db,
                                                  const sql::ProtocolAudience& audience);

// The first `limit` of the project's audiences in the list's order.
Result<std::vector<sql::ProtocolAudience>> ListProjectAudiences(const Context& ctx, dbx::DBTX& db,
                                                               const std::string& project_id, int32_t limit);
// The audience with the id, of any kind; the no-rows error without it.
Result<sql::ProtocolAudience> GetAudience(const Context& ctx, dbx::DBTX& db, const std::string& audience_id);
// The project's audience of the kind (of a derived kind there is one); the
// no-rows error without it.
Result<sql::ProtocolAudience> AudienceOfKind(const Context& ctx, dbx::DBTX& db, const std::string& project_id,
                                             std::string_view kind);
// The live participants of the project naming the company or the contact,
// by id.
Result<std::vector<std::string>> ParticipantIDsOfParty(const Context& ctx, dbx::DBTX& db,
                                                       const std::string& project_id,
                                                       const std::optional<std::string>& company_id,
                                                       const std::optional<std::string>& contact_id);
// Deletes the stored members of a custom audience and inserts the given ids
// (trimmed; empty ones and repeats skipped). Call it with the audience row
// locked (LockProtocolAudience) in the caller's transaction.
Error replaceAudienceMembers(const Context& ctx, const sql::Queries& q, const std::vector<std::string>& participant_ids,
                             const sql::ProtocolAudience& audience);

// The project's two derived audiences, in the project's creating
// transaction.
Error SeedProjectAudiences(const Context& ctx, dbx::DBTX& db, const std::string& project_id,
                           const std::optional<std::string>& editor_id);

// Whether the error means that the audience row does not exist.
bool IsAudienceNotFound(const Error& err);

}  // namespace daze::projectaudience
