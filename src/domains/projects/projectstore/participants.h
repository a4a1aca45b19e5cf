// The writes of project participants, run in the caller's transaction; the
// caller maps their errors (a role the party holds already, a missing
// company, contact or employee, ErrNoRows for a participant deleted
// meanwhile) to its answers.
//
//   auto id = projectstore::CreateParticipant(ctx, q.db(), project_id, fields, now, actor);
#pragma once

#include <optional>
#include <string>

#include "base/core/clock.h"
#include "base/core/context.h"
#include "base/core/error.h"
#include "data/dbx/dbx.h"
#include "domains/projects/projectstore/sql/queries.h"

namespace daze::projectstore {

// What a write of a participant sets: a company (optionally one of its
// contacts) or an employee, in one role.
struct ParticipantFields {
  std::string RoleID;
  std::optional<std::string> CompanyID, ContactID, EmployeeID, Note;
};

// A new participant of the project under a fresh id, created and changed at
// `at` by `actor` (null: none); its id.
Result<std::string> CreateParticipant(const Context& ctx, dbx::DBTX& db, const std::string& project_id,
                                      const ParticipantFields& f, SysTime at, const std::optional<std::string>& actor);
// Rewrites the participant `current` (its project and creation instant stay),
// changed at `at` by `actor`; its id, ErrNoRows when it is deleted.
Result<std::string> UpdateParticipant(const Context& ctx, dbx::DBTX& db, const sql::ProjectParticipantView& current,
                                      const ParticipantFields& f, SysTime at, const std::optional<std::string>& actor);
// Marks the live participant deleted at `at`. Its last editor stays, so the
// audit log names them.
Error DeleteParticipant(const Context& ctx, dbx::DBTX& db, const std::string& id, SysTime at);

}  // namespace daze::projectstore
