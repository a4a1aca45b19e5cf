// The contact-sync feed: the address book's cards for devices, paged by a
// cursor with one position per stream (companies, contacts, employees).
// Everything a client needs to resume is in the cursor; a page reads each
// stream once, at most `limit` rows, after its position.
#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "directory/carddav/contactsync/contactsync.h"
#include "domains/devicesync/devicesync.h"
#include "domains/devicesync/syncstore/syncstore.h"
#include "frame/helpers.h"
#include "frame/answers.h"

namespace daze::devicesync {

namespace {

// Rows read per stream, not per answer: a page at this size can carry up to 600 entries, cards and
// tombstones together.
constexpr int32_t kSyncDefaultLimit = 200;
// A larger request is lowered to this, not refused.
constexpr int32_t kSyncMaxLimit = 1000;

std::vector<apigen::SyncPhoneNumber> phonesOf(const contactsync::Card& c) {
  std::vector<apigen::SyncPhoneNumber> out;
  out.reserve(c.Phones.size());
  for (const contactsync::Phone& p : c.Phones) {
    out.push_back(apigen::SyncPhoneNumber{.E164 = frame::textOrNull(p.E164), .Kind = p.Kind, .Raw = p.Raw});
  }
  return out;
}

apigen::SyncCompanyCard companyCard(const contactsync::Card& c) {
  return apigen::SyncCompanyCard{.Email = frame::textOrNull(c.Email),
                                 .Id = c.ID,
                                 .Name = c.Organization,
                                 .Phones = phonesOf(c),
                                 .Region = c.Region,
                                 .UpdatedAt = frame::instantFrom(c.UpdatedAt),
                                 .Web = frame::textOrNull(c.Web)};
}

// The members a contact's and an employee's card share.
template <class Record>
Record personCard(const contactsync::Card& c) {
  // LastName is left to the callers because the two card types take it differently: a contact's is
  // assigned as it stands, an employee's goes through textOrNull. CompanyId exists for contacts
  // alone.
  Record out;
  out.Email = frame::textOrNull(c.Email);
  out.FirstName = frame::textOrNull(c.FirstName);
  out.Id = c.ID;
  out.Organization = c.Organization;
  out.Phones = phonesOf(c);
  out.Region = c.Region;
  out.Title = frame::textOrNull(c.Title);
  out.UpdatedAt = frame::instantFrom(c.UpdatedAt);
  return out;
}

apigen::SyncContactCard contactCard(const contactsync::Card& c) {
  auto out = personCard<apigen::SyncContactCard>(c);
  out.CompanyId = c.CompanyID;
  out.LastName = c.LastName;
  return out;
}

apigen::SyncEmployeeCard employeeCard(const contactsync::Card& c) {
  auto out = personCard<apigen::SyncEmployeeCard>(c);
  out.LastName = frame::textOrNull(c.LastName);
  return out;
}

// One stream's rows into the answer: the position moves to every row, a
// deleted card becomes a tombstone, any other one a card of the list.
template <class Row, class CardFn, class MapFn, class Item>
void appendStream(const std::vector<Row>& rows, contactsync::Position& position, CardFn card, MapFn map,
                  std::optional<std::vector<Item>>& items, std::vector<apigen::SyncTombstone>& tombstones) {
  for (const Row& row : rows) {
    // Set before the deletion check, so that tombstones advance the stream too; otherwise a page
    // of deletions alone would hand back the same cursor and be read again without end. The last
    // row's position is the one kept, so rows must arrive in the order the position resumes by.
    // Without rows the position stays where the client left it.
    position = contactsync::Position{.UpdatedAt = row.UpdatedAt, .ID = row.ID};
    const contactsync::Card c = card(row);
    if (c.Deleted) {
      // The three streams share one tombstone list, so Kind is what tells a client which list the
      // id belongs to.
      tombstones.push_back(apigen::SyncTombstone{.Id = c.ID, .Kind = c.Kind});
    } else {
      // The optional must already hold a list; buildSyncDelta creates all three before the first
      // call.
      items->push_back(map(c));
    }
  }
}

apigen::ContactSyncDelta buildSyncDelta(contactsync::Cursor cursor, int32_t limit,
                                        const std::vector<partyrecords::sql::CompanyView>& companies,
                                        const std::vector<partyrecords::sql::ContactView>& contacts,
                                        const std::vector<staffrows::sql::EmployeeCardView>& employees) {
  apigen::ContactSyncDelta out;
  // Creating the lists up front also makes a stream without rows answer with an empty list, not an
  // absent one.
  out.Companies.emplace();
  out.Contacts.emplace();
  out.Employees.emplace();
  std::vector<apigen::SyncTombstone> tombstones;
  appendStream(companies, cursor.Companies, contactsync::CompanyCard, companyCard, out.Companies, tombstones);
  appendStream(contacts, cursor.Contacts, contactsync::ContactCard, contactCard, out.Contacts, tombstones);
  appendStream(employees, cursor.Employees, contactsync::EmployeeCard, employeeCard, out.Employees, tombstones);
  out.Tombstones = std::move(tombstones);
  const size_t full = static_cast<size_t>(limit);
  // Counts rows read, so 150 cards and 50 tombstones fill a page of 200. A full stream may or may
  // not have more: if exactly 200 companies remained, this is true and the next page brings none.
  // One full stream is enough, and the others then simply resume from their own positions.
  out.HasMore = companies.size() >= full || contacts.size() >= full || employees.size() >= full;
  // Encoded last, since the appendStream calls above move the positions inside this cursor.
  out.NextCursor = cursor.Encode();
  return out;
}

}  // namespace

apigen::Reply API::SyncContacts(const Context& ctx, apigen::SyncContactsRequestObject& request) {
  contactsync::Cursor cursor;
  if (request.Params.Since) {
    auto decoded = contactsync::DecodeCursor(*request.Params.Since);
    if (!decoded.ok()) return frame::answer(problem::Validation("since must be a valid cursor"));
    cursor = std::move(*decoded);
  }
  int32_t limit = kSyncDefaultLimit;
  if (request.Params.Limit) {
    const auto asked = static_cast<int32_t>(*request.Params.Limit);
    // With the constants above, 0 or -5 gives 200, 50 stays 50 and 5000 gives 1000. The limit must
    // stay at least 1: at 0 every stream would count as full and HasMore would never turn false.
    limit = asked < 1 ? kSyncDefaultLimit : std::min(asked, kSyncMaxLimit);
  }

  dbx::DBTX& db = *srv_.DB;
  // Each stream reads from its own position with the full limit, so a busy stream takes no room
  // from the others. If one read fails, the whole call fails without a new cursor, and the client
  // can repeat it with the one it holds.
  auto companies = syncstore::SyncListCompanies(
      ctx, db, {.SinceUpdatedAt = cursor.Companies.UpdatedAt, .SinceID = cursor.Companies.ID, .PageLimit = limit});
  if (!companies.ok()) return frame::answer(problem::Internal(companies.error()));
  auto contacts = syncstore::SyncListContacts(
      ctx, db, {.SinceUpdatedAt = cursor.Contacts.UpdatedAt, .SinceID = cursor.Contacts.ID, .PageLimit = limit});
  if (!contacts.ok()) return frame::answer(problem::Internal(contacts.error()));
  auto employees = syncstore::SyncListEmployees(
      ctx, db, {.SinceUpdatedAt = cursor.Employees.UpdatedAt, .SinceID = cursor.Employees.ID, .PageLimit = limit});
  if (!employees.ok()) return frame::answer(problem::Internal(employees.error()));

  return frame::reply<apigen::SyncContacts200JSONResponse>(
      buildSyncDelta(std::move(cursor), limit, *companies, *contacts, *employees));
}

}  // namespace daze::devicesync
