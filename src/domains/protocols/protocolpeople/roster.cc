// Protocol recipients and series rosters: validation, e-mail completion,
// roles, and the two directions of keeping them in step.
#include "domains/protocols/protocolpeople/roster.h"

#include <map>
#include <set>

#include "base/core/errors.h"
#include "base/core/unicode.h"
#include "base/errors/errors.h"
#include "base/ids/ids.h"
#include "domains/documents/docbase/writes.h"
#include "domains/projects/projectstore/projectstore.h"
#include "domains/protocols/protocolrows/protocolrows.h"
#include "services/mail/address.h"

namespace daze::protocolpeople {

namespace {

// Moves people between a project's participants, a series' roster and a protocol's recipients.
// ReplaceSeriesRoster writes the roster and then hands over to SyncOpenProtocolFromRoster, which
// carries it into the newest protocol; syncRosterFromProtocol goes the other way, and neither
// direction triggers the other. On the way personKey decides who counts as the same person,
// PartyEmail completes e-mails and participantRoleFor picks the role. The writing functions work
// in several steps and stop at the first error without undoing earlier steps, so they rely on the
// caller's transaction being rolled back.
bool notBlank(const std::optional<std::string>& s) { return s && !TrimUnicodeSpace(*s).empty(); }

// At most this many participants make the default roster.
constexpr int32_t kProjectPeopleLimit = 200;

// The order of these rows matters: participantRoleFor takes the first match, so another order
// could give people other roles.
Result<std::vector<sql::ListProjectParticipantRolesRow>> projectRoles(const Context& ctx, const dbx::Handle& q,
                                                                       const std::string& project_id) {
  return sql::Queries(q.db()).ListProjectParticipantRoles(ctx, project_id);
}

}  // namespace

Error ValidatePeople(const std::vector<ProtocolRecipientInput>& people) {
  for (const ProtocolRecipientInput& p : people) {
    // A blank e-mail passes, because PartyEmail can still complete it when the person is written.
    // A non-blank one is checked as it stands, without trimming.
    if (notBlank(p.Email) && !mail::ValidEmail(*p.Email)) {
      return errors::WithDetail(errors::ErrValidation, "invalid email address");
    }
  }
  return {};
}

Result<std::optional<std::string>> PartyEmail(const Context& ctx, const dbx::Handle& q,
                                              const std::optional<std::string>& company_id,
                                              const std::optional<std::string>& contact_id,
                                              const std::optional<std::string>& email) {
  if (notBlank(email)) return email;
  // Ids of spaces alone count as missing here, so they neither cause a read nor reach the query as
  // a value.
  if (notBlank(company_id) || notBlank(contact_id)) {
    auto stored = sql::Queries(q.db()).GetPartyEmail(ctx, {.ContactID = notBlank(contact_id) ? contact_id : std::nullopt,
                                                           .CompanyID = notBlank(company_id) ? company_id : std::nullopt});
    if (!stored.ok()) return stored.error();
    if (!stored->empty()) return std::optional<std::string>(*stored);
  }
  // Nothing was stored, so the caller's own blank value goes back unchanged: an absent e-mail
  // stays absent and an empty one stays empty.
  return email;
}

// The prefixes keep the three kinds of key apart, so a company id can't match a contact id or a
// name. With contact "c1" and company "f1" the key is "contact:c1" and the company plays no part;
// with neither, " Anna Berg " and "anna berg" both give "name:anna berg". Two nameless-contact
// lines of one company share a key even if their names differ.
std::string personKey(const std::optional<std::string>& company_id, const std::optional<std::string>& contact_id,
                      std::string_view name) {
  if (docbase::given(contact_id)) return "contact:" + *contact_id;
  if (docbase::given(company_id)) return "company:" + *company_id;
  return "name:" + ToLowerFull(TrimUnicodeSpace(name));
}

participantRole participantRoleFor(const std::vector<sql::ListProjectParticipantRolesRow>& roles,
                                   const std::optional<std::string>& company_id,
                                   const std::optional<std::string>& contact_id) {
  // Points into the caller's vector; the values are copied into the result before returning.
  const sql::ListProjectParticipantRolesRow* winner = nullptr;
  // The whole list is searched for the contact before the company is tried, so a contact match far
  // down beats a company match near the top. With rows 1 (company f1) and 2 (company f1, contact
  // c1), a search for f1 and c1 gives row 2, while f1 alone gives row 1.
  if (docbase::given(contact_id)) {
    for (const auto& r : roles) {
      if (r.ContactID == contact_id) {
        winner = &r;
        break;
      }
    }
  }
  // Only the company is compared here, so a row that also names a contact can win for a recipient
  // known by company.
  if (!winner && docbase::given(company_id)) {
    for (const auto& r : roles) {
      if (r.CompanyID == company_id) {
        winner = &r;
        break;
      }
    }
  }
  // With no match all three fields stay absent, which RefreshRecipientRoles relies on to clear a
  // role that no longer applies.
  if (!winner) return {};
  return {.RoleCode = winner->RoleCode,
          .RoleName = winner->RoleName.empty() ? std::nullopt : std::optional<std::string>(winner->RoleName),
          .ParticipantID = winner->ID};
}

Error insertProtocolRecipients(const Context& ctx, const dbx::Handle& q, const std::string& protocol_id,
                               const std::string& project_id, const std::vector<ProtocolRecipientInput>& people) {
  const sql::Queries pq(q.db());
  // Read once before the loop, so all the people are matched against the same list of
  // participants.
  auto roles = projectRoles(ctx, q, project_id);
  if (!roles.ok()) return roles.error();
  const std::optional<std::string> actor = docbase::ActorFromContext(ctx);
  for (const ProtocolRecipientInput& p : people) {
    auto email = PartyEmail(ctx, q, p.CompanyID, p.ContactID, p.Email);
    if (!email.ok()) return email.error();
    participantRole role = participantRoleFor(*roles, p.CompanyID, p.ContactID);
    auto row = pq.InsertProtocolRecipient(ctx, {.ID = ids::New(),
                                                .ProtocolID = protocol_id,
                                                .SortOrder = p.SortOrder,
                                                .CompanyID = p.CompanyID,
                                                .ContactID = p.ContactID,
                                                .Name = p.Name,
                                                .Email = *email,
                                                .RoleCode = role.RoleCode,
                                                .RoleName = role.RoleName,
                                                .ParticipantID = docbase::given(p.ParticipantID) ? p.ParticipantID
                                                                                          : role.ParticipantID,
                                                .IsAttendee = p.IsAttendee,
                                                .IsDistributor = p.IsDistributor,
                                                .UpdatedByID = actor});
    if (!row.ok()) return row.error();
  }
  return {};
}

Error syncRosterFromProtocol(const Context& ctx, const dbx::Handle& q, const std::string& series_id,
                             const std::string& protocol_id) {
  const sql::Queries pq(q.db());
  auto newest = pq.GetNewestProtocolInSeries(ctx, series_id);
  if (!newest.ok()) return newest.error();
  // An older protocol must not overwrite the roster, so editing one ends here without an error. A
  // series without protocols fails at the read above instead.
  if (newest->ID != protocol_id) return {};
  auto people = pq.ListProtocolPeople(ctx, protocol_id);
  if (!people.ok()) return people.error();
  auto roster = pq.ListProtocolSeriesRecipients(ctx, series_id);
  if (!roster.ok()) return roster.error();
  // Rows are compared by position, so the same people in another order count as a change.
  // Attendance, role and participant are left out because the roster doesn't hold them; changing
  // only those causes no rewrite.
  bool same = people->size() == roster->size();
  for (size_t i = 0; same && i < people->size(); ++i) {
    const auto& p = (*people)[i];
    const auto& r = (*roster)[i];
    same = p.CompanyID == r.CompanyID && p.ContactID == r.ContactID && p.Email == r.Email && p.Name == r.Name &&
           p.IsDistributor == r.IsDistributor;
  }
  if (same) return {};
  if (Error err = pq.DeleteProtocolSeriesRecipients(ctx, series_id)) return err;
  for (size_t i = 0; i < people->size(); ++i) {
    const auto& p = (*people)[i];
    auto row = pq.InsertProtocolSeriesRecipient(ctx, {.ID = ids::New(),
                                                      .SeriesID = series_id,
                                                      .SortOrder = static_cast<int64_t>(i),
                                                      .CompanyID = p.CompanyID,
                                                      .ContactID = p.ContactID,
                                                      .Name = p.Name,
                                                      .Email = p.Email,
                                                      .IsDistributor = p.IsDistributor});
    if (!row.ok()) return row.error();
  }
  return {};
}

Error ReplaceSeriesRoster(const Context& ctx, const dbx::Handle& q, const std::string& series_id,
                          const std::vector<ProtocolRecipientInput>& people) {
  const sql::Queries pq(q.db());
  // Must come before the delete, so that an invalid e-mail is refused while the old roster is
  // still in place. It covers the whole input, including people dropped below for a blank name.
  if (Error err = ValidatePeople(people)) return err;
  if (Error err = pq.DeleteProtocolSeriesRecipients(ctx, series_id)) return err;
  int64_t written = 0;
  for (const ProtocolRecipientInput& p : people) {
    const std::string name(TrimUnicodeSpace(p.Name));
    if (name.empty()) continue;
    auto email = PartyEmail(ctx, q, p.CompanyID, p.ContactID, p.Email);
    if (!email.ok()) return email.error();
    auto row = pq.InsertProtocolSeriesRecipient(ctx, {.ID = ids::New(),
                                                      .SeriesID = series_id,
                                                      .SortOrder = written++,
                                                      .CompanyID = p.CompanyID,
                                                      .ContactID = p.ContactID,
                                                      .Name = name,
                                                      .Email = *email,
                                                      .IsDistributor = p.IsDistributor});
    if (!row.ok()) return row.error();
  }
  return SyncOpenProtocolFromRoster(ctx, q, series_id);
}

Error SyncOpenProtocolFromRoster(const Context& ctx, const dbx::Handle& q, const std::string& series_id) {
  const sql::Queries pq(q.db());
  auto newest = pq.GetNewestProtocolInSeries(ctx, series_id);
  if (!newest.ok()) {
    // A series without any protocol has nothing to update, which is normal when its roster is set
    // up first.
    if (Is(newest.error(), ErrNoRows)) return {};
    return newest.error();
  }
  // Only the newest protocol is looked at; if it is closed or being corrected, an older one isn't
  // tried in its place.
  if (newest->Status != "open" || newest->Correcting) return {};
  auto series = protocolrows::GetProtocolSeries(ctx, q.db(), series_id);
  if (!series.ok()) return series.error();
  const std::string& protocol = newest->ID;

  auto keys = pq.ListProtocolRecipientKeys(ctx, protocol);
  if (!keys.ok()) return keys.error();
  // If recipients k1 and k2 both have the key "company:f1", only k2 can be found. The first roster
  // line for f1 takes k2, a second one is inserted as a new recipient, and k1 is deleted below as
  // unmatched.
  std::map<std::string, std::string> byKey;  // the later of two equal keys stays
  for (const auto& k : *keys) byKey[personKey(k.CompanyID, k.ContactID, k.Name)] = k.ID;
  auto roster = pq.ListProtocolSeriesRecipients(ctx, series_id);
  if (!roster.ok()) return roster.error();

  // Comes before any recipient gets its new place. After it matched rows are updated, unmatched
  // ones deleted and new people inserted last, all numbered by roster position.
  if (Error err = pq.ParkProtocolRecipientOrder(ctx, protocol)) return err;
  const std::optional<std::string> actor = docbase::ActorFromContext(ctx);
  std::set<std::string> matched;
  std::vector<ProtocolRecipientInput> added;
  for (size_t j = 0; j < roster->size(); ++j) {
    const auto& r = (*roster)[j];
    auto found = byKey.find(personKey(r.CompanyID, r.ContactID, r.Name));
    // Each recipient row can be taken once. Without the second test two roster lines with one key
    // would update the same row, and the later would overwrite the earlier.
    if (found != byKey.end() && !matched.contains(found->second)) {
      matched.insert(found->second);
      auto email = PartyEmail(ctx, q, r.CompanyID, r.ContactID, r.Email);
      if (!email.ok()) return email.error();
      if (Error err = pq.UpdateProtocolRecipientFromRoster(ctx, {.SortOrder = static_cast<int64_t>(j),
                                                                 .Name = r.Name,
                                                                 .Email = *email,
                                                                 .IsDistributor = r.IsDistributor,
                                                                 .UpdatedByID = actor,
                                                                 .ID = found->second})) {
        return err;
      }
      continue;
    }
    // The e-mail is passed on as stored, since insertProtocolRecipients completes it and also
    // finds the role. The roster doesn't record attendance, so new people start as not attending.
    added.push_back({.SortOrder = static_cast<int64_t>(j),
                     .CompanyID = r.CompanyID,
                     .ContactID = r.ContactID,
                     .Name = r.Name,
                     .Email = r.Email,
                     .IsAttendee = false,
                     .IsDistributor = r.IsDistributor});
  }
  // Walks the keys as read rather than byKey, so recipients hidden there by an equal key are
  // removed too.
  for (const auto& k : *keys) {
    if (matched.contains(k.ID)) continue;
    if (Error err = pq.DeleteProtocolRecipient(ctx, k.ID)) return err;
  }
  return insertProtocolRecipients(ctx, q, protocol, series->ProjectID, added);
}

Result<std::vector<ProtocolRecipientInput>> ProjectPeople(const Context& ctx, const dbx::Handle& q,
                                                          const std::string& project_id) {
  // The limit applies before anyone is skipped or merged, so the roster can be shorter than it
  // even when the project has more participants.
  auto participants = projectstore::ListProjectParticipants(
      ctx, q.db(), {.ProjectID = project_id, .Limit = kProjectPeopleLimit, .Offset = 0});
  if (!participants.ok()) return participants.error();
  std::vector<ProtocolRecipientInput> out;
  std::set<std::string> taken;
  for (const projectstore::ProjectParticipantView& p : *participants) {
    if (!p.CompanyID) continue;
    ProtocolRecipientInput person{.CompanyID = p.CompanyID, .IsDistributor = true};
    person.Name = std::string(TrimUnicodeSpace(p.CompanyName.value_or("")));
    if (person.Name.empty()) person.Name = std::string(TrimUnicodeSpace(p.CompanyLegalName.value_or("")));
    const std::string contact_name(TrimUnicodeSpace(p.ContactName));
    // The contact is taken only with both an id and a usable name. Otherwise ContactID stays
    // absent and the person stands for the company, also in the key below.
    if (docbase::given(p.ContactID) && !contact_name.empty()) {
      person.ContactID = p.ContactID;
      person.Name = contact_name;
    }
    // Checked before the key is recorded, so a nameless participant doesn't keep out a later one
    // with the same key that has a name.
    if (person.Name.empty()) continue;
    // The first participant with a key wins. Company f1 listed twice without a contact gives one
    // person, while f1 alone and contact c1 of f1 give two.
    if (!taken.insert(personKey(person.CompanyID, person.ContactID, person.Name)).second) continue;
    // The size before the push is the next free position, so the orders run from 0 without gaps.
    person.SortOrder = static_cast<int64_t>(out.size());
    out.push_back(std::move(person));
  }
  return out;
}

Error RefreshRecipientRoles(const Context& ctx, const dbx::Handle& q, const std::string& project_id) {
  const sql::Queries pq(q.db());
  auto roles = projectRoles(ctx, q, project_id);
  if (!roles.ok()) return roles.error();
  auto recipients = pq.ListOpenProtocolRecipientsForProject(ctx, project_id);
  if (!recipients.ok()) return recipients.error();
  for (const auto& r : *recipients) {
    participantRole role = participantRoleFor(*roles, r.CompanyID, r.ContactID);
    // All three fields are compared, so a changed participant is written even if the role stays
    // the same. A recipient who matches nobody any more has the stored values replaced by absent
    // ones.
    if (role.RoleCode == r.RoleCode && role.RoleName == r.RoleName && role.ParticipantID == r.ParticipantID) continue;
    if (Error err = pq.UpdateProtocolRecipientRole(
            ctx, {.RoleCode = role.RoleCode, .RoleName = role.RoleName, .ParticipantID = role.ParticipantID, .ID = r.ID})) {
      return err;
    }
  }
  return {};
}

Result<std::vector<sql::ListProtocolSeriesRecipientsRow>> SeriesRoster(const Context& ctx, const dbx::Handle& q,
                                                                       const std::string& series_id) {
  return sql::Queries(q.db()).ListProtocolSeriesRecipients(ctx, series_id);
}

// Takes one query for all the series instead of one SeriesRoster call for each; the rows come back
// as one flat list that the caller has to split by series.
Result<std::vector<sql::ListProtocolSeriesRecipientsForSeriesRow>> SeriesRosters(
    const Context& ctx, const dbx::Handle& q, const std::vector<std::string>& series_ids) {
  return sql::Queries(q.db()).ListProtocolSeriesRecipientsForSeries(ctx, series_ids);
}

}  // namespace daze::protocolpeople
