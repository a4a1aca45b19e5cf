// Creating, changing and deleting a project's participants, each as one upsert or delete.
#include "domains/projects/projectstore/participants.h"

#include "base/ids/ids.h"

namespace daze::projectstore {

namespace {

// Builds the row for both create and update, so a new column is added in one place. The two
// instants are separate because an update has to carry the old creation instant along with the new
// change instant.
sql::UpsertProjectParticipantParams participantRow(std::string id, std::string project_id, const ParticipantFields& f,
                                                   SysTime created_at, SysTime at,
                                                   const std::optional<std::string>& actor) {
  return {.ID = std::move(id),
          .ProjectID = std::move(project_id),
          .RoleID = f.RoleID,
          .CompanyID = f.CompanyID,
          .ContactID = f.ContactID,
          .EmployeeID = f.EmployeeID,
          .Note = f.Note,
          .CreatedAt = created_at,
          .UpdatedAt = at,
          .UpdatedByID = actor};
}

}  // namespace

Result<std::string> CreateParticipant(const Context& ctx, dbx::DBTX& db, const std::string& project_id,
                                      const ParticipantFields& f, SysTime at, const std::optional<std::string>& actor) {
  // The fresh id is what makes the upsert insert a row; `at` is given twice, as creation and
  // change coincide.
  return sql::Queries(db).UpsertProjectParticipant(ctx, participantRow(ids::New(), project_id, f, at, at, actor));
}

Result<std::string> UpdateParticipant(const Context& ctx, dbx::DBTX& db, const sql::ProjectParticipantView& current,
                                      const ParticipantFields& f, SysTime at, const std::optional<std::string>& actor) {
  // Id, project and creation instant come from `current`, not from `f`, so an update cannot move a
  // participant to another project. The role, party and note come wholly from `f`, so the caller
  // fills in those that are to stay.
  return sql::Queries(db).UpsertProjectParticipant(
      ctx, participantRow(current.ID, current.ProjectID, f, current.CreatedAt, at, actor));
}

Error DeleteParticipant(const Context& ctx, dbx::DBTX& db, const std::string& id, SysTime at) {
  return sql::Queries(db).DeleteProjectParticipant(ctx, {.ID = id, .DeletedAt = at});
}

}  // namespace daze::projectstore
