// Parties: the firm's address book. Companies with their addressee,
// address, contact details and photo; the contact persons of companies
// (and people without one) with theirs; and the party directory, which
// lists companies, persons and the firm's active colleagues in one book.
//
// This folder holds the operation adapters of the contract's parts
// "companies", "contacts" and "parties": they check the request, write the
// records with their nested rows and search entries in one transaction and
// map rows and errors to answers (records.h maps companies and contacts).
// Beside them: parties/partyrecords (the address, addressee,
// contact-details and photo columns every party's record shares, and their
// new rows) and parties/partyphoto (the photo routines shared with the
// employees' photos). The directory maps employees as the staff folder does
// (staff/employee.h).
//
//   srv.AttachAdapter<parties::API>();  // as parties::Attach does
#pragma once

#include <string_view>

#include "apigen/parts/companies.h"
#include "apigen/parts/contacts.h"
#include "apigen/parts/parties.h"
#include "handlers/handlers.h"

namespace daze::parties {

inline constexpr std::string_view kCompanyNotFound = "company not found";
inline constexpr std::string_view kContactNotFound = "contact not found";

// The operations of companies, contacts and the party directory over the
// frame's services (its pool, configuration and checks).
class API final : public apigen::CompaniesServer, public apigen::ContactsServer, public apigen::PartiesServer {
 public:
  explicit API(handlers::Frame& srv) : srv_(srv) {}
  API(const API&) = delete;
  API& operator=(const API&) = delete;

  DAZE_APIGEN_COMPANIES_OPERATIONS  // companies.cc, photos.cc
  DAZE_APIGEN_CONTACTS_OPERATIONS   // contacts.cc, photos.cc
  DAZE_APIGEN_PARTIES_OPERATIONS    // directory.cc

 private:
  handlers::Frame& srv_;
};

// Serves the parts "companies", "contacts" and "parties" on the server
// with an API that the server keeps.
void Attach(handlers::Frame& srv);

}  // namespace daze::parties
