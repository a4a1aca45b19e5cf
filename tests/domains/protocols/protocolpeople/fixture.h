// Staging of parties, participants and protocols for the protocol service
// tests: companies and contacts with stored e-mail addresses, participants in
// trades, audiences, series, protocols, items and entries.
#pragma once

#include <optional>
#include <string>

#include "../protocolstore/fixture.h"

namespace daze::protocoltest {

class ProtocolDB : public protocoltest::ProtocolsTest {
 protected:
  // Tells a missing value from an empty one: nullopt becomes the SQL null, while an empty string
  // becomes a quoted empty text.
  static std::string Lit(const std::optional<std::string>& s) { return s ? "'" + *s + "'" : "null"; }

  // A company named `name` (and legal name), with a stored e-mail when given.
  std::string Company(const std::string& name, const std::optional<std::string>& email = std::nullopt,
                      const std::string& legal = "") {
    // A company is spread over three rows. The addressee holds the names and contact_details the
    // e-mail, and both are written before the company row that refers to them. The id returned is
    // the company's.
    const std::string addressee = ids::New(), id = ids::New(), details = ids::New();
    // An empty legal name is stored as null and not as an empty text.
    Exec("INSERT INTO addressee (id, name, legal_name, created_at, updated_at) VALUES ('" + addressee + "', '" + name +
         "', " + Lit(legal.empty() ? std::nullopt : std::optional(legal)) + ", now(), now())");
    // The details row is written even when there is no address, with a null e-mail, so every
    // company has details to look into.
    Exec("INSERT INTO contact_details (id, email, created_at, updated_at) VALUES ('" + details + "', " + Lit(email) +
         ", now(), now())");
    Exec("INSERT INTO company (id, addressee_id, contact_details_id, created_at, updated_at) VALUES ('" + id + "', '" +
         addressee + "', '" + details + "', now(), now())");
    return id;
  }
  // Without a company the contact stands alone. Its own e-mail is separate from the company's,
  // which lets tests check which of the two is taken.
  std::string Contact(const std::optional<std::string>& company, const std::string& first, const std::string& last,
                      const std::optional<std::string>& email = std::nullopt) {
    const std::string id = ids::New(), details = ids::New();
    Exec("INSERT INTO contact_details (id, email, created_at, updated_at) VALUES ('" + details + "', " + Lit(email) +
         ", now(), now())");
    Exec("INSERT INTO contact (id, company_id, first_name, last_name, contact_details_id, created_at, updated_at) "
         "VALUES ('" +
         id + "', " + Lit(company) + ", '" + first + "', '" + last + "', '" + details + "', now(), now())");
    return id;
  }
  std::string Employee(const std::string& last) {
    // The name lives on a contact without company or details, and the employee row points to it.
    // The employee's id is returned, so changing the name means going through contact_id.
    const std::string person = ids::New(), id = ids::New();
    Exec("INSERT INTO contact (id, last_name, created_at, updated_at) VALUES ('" + person + "', '" + last +
         "', now(), now())");
    Exec("INSERT INTO employee (id, contact_id, created_at, updated_at) VALUES ('" + id + "', '" + person +
         "', now(), now())");
    return id;
  }
  // A participant of the project in the trade of that place in the order, naming a company (with a contact) or an employee.
  std::string Participant(const std::string& project, int trade, const std::optional<std::string>& company,
                          const std::optional<std::string>& contact = std::nullopt,
                          const std::optional<std::string>& employee = std::nullopt) {
    const std::string id = ids::New();
    const std::string role = "trade:" + TradeCode(trade);
    // Whichever of company, contact and employee is not given is stored as null.
    Exec("INSERT INTO project_participant (id, project_id, role_id, company_id, contact_id, employee_id, created_at, "
         "updated_at) VALUES ('" +
         id + "', '" + project + "', '" + role + "', " + Lit(company) + ", " + Lit(contact) + ", " + Lit(employee) +
         ", now(), now())");
    return id;
  }
  void DeleteParticipant(const std::string& id) {
    // The row stays and is only marked as deleted, so references to the participant still find it.
    Exec("UPDATE project_participant SET deleted_at = now() WHERE id = '" + id + "'");
  }
  // Trades in their sort order: 0 is the first.
  static std::string TradeCode(int n) {
    static const char* kCodes[] = {"000", "100", "201", "210", "220", "230"};
    // n must lie between 0 and 5, the places in the list above; TradeCode(2) is "201".
    return kCodes[n];
  }
  // Reads the name from the lookup table, so expected texts follow the seeded trades instead of
  // repeating them.
  std::string Role(int trade) {
    return Scalar("SELECT name FROM lookup_value WHERE id = 'trade:" + TradeCode(trade) + "'");
  }
  std::string Entry(const std::string& item, const std::string& protocol,
                    const std::optional<std::string>& audience = std::nullopt) {
    // Without an audience the entry carries none of its own. All entries share the creation
    // instant At(0), so their order cannot come from it.
    auto e = protocolsQ().InsertProtocolEntry(
        ctx_, {.ID = ids::New(), .ItemID = item, .ProtocolID = protocol, .AudienceID = audience, .CreatedAt = At(0)});
    // A failed insert marks the test as failed and returns an empty id, and the test goes on.
    EXPECT_TRUE(e.ok()) << e.error().message();
    return e.ok() ? e->ID : "";
  }
};

}  // namespace daze::protocoltest
