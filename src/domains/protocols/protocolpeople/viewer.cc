// Audiences of parties and recipients, guests' viewers and the single item
// and entry checks.
#include "domains/protocols/protocolpeople/viewer.h"

#include <unordered_set>

#include "base/core/errors.h"
#include "domains/documents/docbase/writes.h"
#include "domains/projects/projectaudience/audience.h"
#include "domains/protocols/protocolrows/protocolrows.h"

namespace daze::protocolpeople {

namespace {

// Audiences beyond these in list order take no part in the resolution.
constexpr int32_t kAudienceLimit = 500;

}  // namespace

// Works out which audiences a person or firm belongs to in a project and applies them to single
// items and entries. A party leads to its participants, these to the audiences that hold them, and
// ShareViewer turns the audience ids into a viewer. ItemVisibleTo and EntryVisibleTo take such a
// viewer and leave the decision to a protocolvis projection built for just the one row. The
// project's "all" audience serves both halves: as the fallback for a party without participants,
// and as the default audience handed to the projection.
Result<std::string> ProjectAllAudienceID(const Context& ctx, const dbx::Handle& q, const std::string& project_id) {
  auto row = projectaudience::AudienceOfKind(ctx, q.db(), project_id, projectaudience::kAudienceAll);
  if (row.ok()) return row->ID;
  // A project without this audience is no failure; the empty string stands for "none", and
  // RecipientAudienceIDs tests for it.
  if (Is(row.error(), ErrNoRows)) return std::string();
  return row.error();
}

Result<std::vector<sql::ListProtocolDistributorsRow>> ListProtocolDistributors(const Context& ctx, dbx::DBTX& db,
                                                                               const std::string& document_id) {
  return sql::Queries(db).ListProtocolDistributors(ctx, document_id);
}

Result<std::vector<std::string>> ParticipantIDsForParty(const Context& ctx, const dbx::Handle& q,
                                                        const std::string& project_id,
                                                        const std::optional<std::string>& company_id,
                                                        const std::optional<std::string>& contact_id) {
  // An empty id is no id: it names nobody.
  std::optional<std::string> company = docbase::given(company_id) ? company_id : std::nullopt;
  std::optional<std::string> contact = docbase::given(contact_id) ? contact_id : std::nullopt;
  // Without this return the lookup would run with neither id to narrow it.
  if (!company && !contact) return std::vector<std::string>{};
  return projectaudience::ParticipantIDsOfParty(ctx, q.db(), project_id, company, contact);
}

Result<std::vector<std::string>> ResolveProjectAudienceIDs(const Context& ctx, const dbx::Handle& q,
                                                           const std::string& project_id,
                                                           const std::vector<std::string>& participant_ids) {
  std::unordered_set<std::string> wanted;
  for (const std::string& id : participant_ids) {
    // Empty ids are dropped, so a list holding nothing else ends at the check below without
    // reading any audience.
    if (!id.empty()) wanted.insert(id);
  }
  std::vector<std::string> out;
  if (wanted.empty()) return out;
  auto audiences = projectaudience::ListProjectAudiences(ctx, q.db(), project_id, kAudienceLimit);
  if (!audiences.ok()) return audiences.error();
  for (const projectaudience::sql::ProtocolAudience& a : *audiences) {
    // Members are resolved separately for each audience, so the work grows with the number of
    // audiences. One failure ends the whole call rather than giving a partial list.
    auto members = projectaudience::resolveAudienceMembersFor(ctx, q.db(), a);
    if (!members.ok()) return members.error();
    for (const std::string& p : members->ParticipantIDs) {
      if (wanted.contains(p)) {
        out.push_back(a.ID);
        // One wanted member is enough, and stopping here keeps an audience from being listed
        // twice. If p1 and p2 are wanted and audience a1 holds both, a1 appears once.
        break;
      }
    }
  }
  return out;
}

Result<std::vector<std::string>> RecipientAudienceIDs(const Context& ctx, const dbx::Handle& q,
                                                      const std::string& project_id,
                                                      const std::optional<std::string>& company_id,
                                                      const std::optional<std::string>& contact_id) {
  auto participants = ParticipantIDsForParty(ctx, q, project_id, company_id, contact_id);
  if (!participants.ok()) return participants.error();
  // The fallback to "all" depends on having no participants, not on having no audiences. A party
  // with participants that no audience holds gets an empty list here.
  if (!participants->empty()) return ResolveProjectAudienceIDs(ctx, q, project_id, *participants);
  auto all = ProjectAllAudienceID(ctx, q, project_id);
  if (!all.ok()) return all.error();
  // An empty id must not enter the list as if it were an audience; the party then belongs to none.
  if (all->empty()) return std::vector<std::string>{};
  return std::vector<std::string>{*all};
}

Result<std::vector<std::string>> VariantAudienceIDsForRecipient(const Context& ctx, const dbx::Handle& q,
                                                                const std::string& project_id,
                                                                const std::optional<std::string>& participant_id,
                                                                const std::optional<std::string>& company_id,
                                                                const std::optional<std::string>& contact_id) {
  // A given participant id settles the matter: company and contact are ignored, and an empty
  // result doesn't fall back to them or to "all".
  if (docbase::given(participant_id)) return ResolveProjectAudienceIDs(ctx, q, project_id, {*participant_id});
  return RecipientAudienceIDs(ctx, q, project_id, company_id, contact_id);
}

ShareViewerResult ShareViewer(const Context& ctx, const dbx::Handle& q, const std::string& project_id,
                              const std::optional<std::string>& company_id,
                              const std::optional<std::string>& contact_id) {
  auto ids = RecipientAudienceIDs(ctx, q, project_id, company_id, contact_id);
  // The error travels beside the viewer instead of replacing it, so callers have to check Err
  // before using Viewer.
  if (!ids.ok()) return {.Viewer = protocolvis::Viewer{}, .Err = ids.error()};
  return {.Viewer = protocolvis::ViewerInAudiences(*ids), .Err = Error()};
}

Result<bool> ItemVisibleTo(const Context& ctx, const dbx::Handle& q, const std::string& item_id,
                           const protocolvis::Viewer& viewer) {
  auto item = protocolrows::GetProtocolItem(ctx, q.db(), item_id);
  if (!item.ok()) {
    // A missing row becomes a plain "no", while other database errors are passed on so that a
    // failed read isn't taken for a hidden item.
    if (Is(item.error(), ErrNoRows)) return false;
    return item.error();
  }
  auto all = ProjectAllAudienceID(ctx, q, item->ProjectID);
  if (!all.ok()) return all.error();
  // The projection gets one item and no entries. An item without an audience of its own is passed
  // with an empty id, and the "all" audience goes along as the default.
  protocolvis::Projection p =
      protocolvis::Project({{.ID = item->ID, .AudienceID = item->AudienceID.value_or("")}}, {}, viewer, *all);
  return p.Item(item->ID);
}

Result<bool> EntryVisibleTo(const Context& ctx, const dbx::Handle& q, const std::string& entry_id,
                            const protocolvis::Viewer& viewer) {
  auto facts = sql::Queries(q.db()).GetProtocolEntryVisibility(ctx, entry_id);
  if (!facts.ok()) {
    if (Is(facts.error(), ErrNoRows)) return false;
    return facts.error();
  }
  auto all = ProjectAllAudienceID(ctx, q, facts->ProjectID);
  if (!all.ok()) return all.error();
  // The item is passed together with the entry because the entry's visibility also depends on it;
  // ItemID ties the two together. Both audiences come from the single read above, with an empty id
  // where none is set.
  protocolvis::Projection p = protocolvis::Project(
      {{.ID = facts->ItemID, .AudienceID = facts->ItemAudienceID.value_or("")}},
      {{.ID = facts->ID, .ItemID = facts->ItemID, .AudienceID = facts->EntryAudienceID.value_or("")}}, viewer, *all);
  return p.Entry(facts->ID);
}

}  // namespace daze::protocolpeople
