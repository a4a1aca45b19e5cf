// The people of site meetings: the recipients of each protocol and the
// roster of its series, kept in step both ways (the newest protocol's people
// become the roster; a new roster is carried into the series' open
// protocol), e-mail addresses completed from the address book, each
// recipient's role derived from the project's participants, and the
// default roster of a new series. Every function works through the query
// object of its caller's transaction.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/core/context.h"
#include "base/core/error.h"
#include "data/dbx/handle.h"
#include "domains/protocols/protocolpeople/sql/queries.h"

namespace daze::protocolpeople {

// One person of a protocol or a roster. A roster uses neither SortOrder
// (the position decides), ParticipantID nor IsAttendee.
struct ProtocolRecipientInput {
  int64_t SortOrder = 0;
  std::optional<std::string> CompanyID;
  std::optional<std::string> ContactID;
  std::optional<std::string> ParticipantID;  // absent or empty: the role match supplies it
  std::string Name;
  std::optional<std::string> Email;  // blank: completed from the address book
  bool IsAttendee = false;
  bool IsDistributor = false;
};

// "validation failed: invalid email address" for the first non-blank
// e-mail that is no address.
Error ValidatePeople(const std::vector<ProtocolRecipientInput>& people);

// The e-mail when it is not blank; else the contact's, else the company's
// stored one when either id is given and one is stored; else the e-mail as
// given.
Result<std::optional<std::string>> PartyEmail(const Context& ctx, const dbx::Handle& q,
                                              const std::optional<std::string>& company_id,
                                              const std::optional<std::string>& contact_id,
                                              const std::optional<std::string>& email);

// "contact:<id>", else "company:<id>", else "name:<trimmed lower-case name>".
std::string personKey(const std::optional<std::string>& company_id, const std::optional<std::string>& contact_id,
                      std::string_view name);

struct participantRole {
  std::optional<std::string> RoleCode;
  std::optional<std::string> RoleName;
  std::optional<std::string> ParticipantID;
};
// The first participant (in role order) naming the contact, else the first
// naming the company; nothing when none does.
participantRole participantRoleFor(const std::vector<sql::ListProjectParticipantRolesRow>& roles,
                                   const std::optional<std::string>& company_id,
                                   const std::optional<std::string>& contact_id);

// Inserts the people as recipients of the protocol, with their completed
// e-mails and roles, written by the request's employee.
Error insertProtocolRecipients(const Context& ctx, const dbx::Handle& q, const std::string& protocol_id,
                               const std::string& project_id, const std::vector<ProtocolRecipientInput>& people);

// Rewrites the series' roster from the protocol's people when the protocol
// is the series' newest and the two differ.
Error syncRosterFromProtocol(const Context& ctx, const dbx::Handle& q, const std::string& series_id,
                             const std::string& protocol_id);

// Replaces the roster (blank names dropped, sort orders 0..n-1, trimmed
// names, completed e-mails) and carries it into the series' open protocol.
Error ReplaceSeriesRoster(const Context& ctx, const dbx::Handle& q, const std::string& series_id,
                          const std::vector<ProtocolRecipientInput>& people);

// Carries the roster into the series' newest protocol while it is open and
// not under correction: matching recipients keep their rows (attendance
// and role included) at their new places, the others go, new people come.
Error SyncOpenProtocolFromRoster(const Context& ctx, const dbx::Handle& q, const std::string& series_id);

// The default roster of a new series: every participant naming a company
// (under the contact's name when it has one), each person once, as
// distributors, the first 200 participants.
Result<std::vector<ProtocolRecipientInput>> ProjectPeople(const Context& ctx, const dbx::Handle& q,
                                                          const std::string& project_id);

// The series' roster as stored, by position; the rosters of several series,
// by series and position.
Result<std::vector<sql::ListProtocolSeriesRecipientsRow>> SeriesRoster(const Context& ctx, const dbx::Handle& q,
                                                                       const std::string& series_id);
Result<std::vector<sql::ListProtocolSeriesRecipientsForSeriesRow>> SeriesRosters(
    const Context& ctx, const dbx::Handle& q, const std::vector<std::string>& series_ids);

// Re-derives the roles of the recipients of the project's open protocols;
// writes only those that changed.
Error RefreshRecipientRoles(const Context& ctx, const dbx::Handle& q, const std::string& project_id);

}  // namespace daze::protocolpeople
