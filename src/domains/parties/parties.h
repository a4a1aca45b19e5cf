// Parties: the firm's address book. Companies with their addressee,
// address, contact details and photo; the contact persons of companies
// (and people without one) with theirs; and the party directory, which
// lists companies, persons and the firm's active colleagues in one book.
//
// This folder holds the operation adapters of the contract's parts
// "companies", "contacts" and "parties": they check the request, write the
// records with their nested rows and search entries in one transaction and
// map rows and errors to answers (api_records.h maps companies and contacts).
// Below them: parties/partystore (the statements of companies, contacts and
// the directory, which these adapters run), parties/partyrecords (the
// address, addressee, contact-details and photo columns every party's record
// shares, their rows and new rows, and the views of live companies and
// contacts other packages read) and parties/partyphoto (the photo routines
// shared with the employees' photos). The directory's employees are the staff domain's
// records, read through the colleagueRecords the adapter is attached with.
//
//   srv.AttachAdapter<parties::API>(colleagues);  // as parties::Attach does
#pragma once

#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "api/apigen/parts/companies.h"
#include "api/apigen/parts/contacts.h"
#include "api/apigen/parts/parties.h"
#include "frame/frame.h"

namespace daze::parties {

// What the party directory needs of the firm's colleagues, which the staff
// domain answers: the records of employees by id in one batch read (an id
// without a live employee is absent; the first failing read is the error),
// and the record of one (a missing one refused "employee not found"); each
// with the private details the caller may see. assembly::Attach hands
// staff's to the adapter when the domain is attached; without them the
// directory holds no employees.
struct colleagueRecords {
  std::function<Result<std::map<std::string, apigen::Employee, std::less<>>>(
      frame::Frame& s, const Context& ctx, const std::vector<std::string>& ids, const modules::Effective& cfg)>
      ByIDs;
  std::function<problem::OrProblem<apigen::Employee>(frame::Frame& s, const Context& ctx, const std::string& id)> One;
};

inline constexpr std::string_view kCompanyNotFound = "company not found";
inline constexpr std::string_view kContactNotFound = "contact not found";

// The operations of companies, contacts and the party directory over the
// frame's services (its pool, configuration and checks) and the records of
// the firm's colleagues.
class API final : public apigen::CompaniesServer, public apigen::ContactsServer, public apigen::PartiesServer {
 public:
  API(frame::Frame& srv, colleagueRecords colleagues) : srv_(srv), colleagues_(std::move(colleagues)) {}
  API(const API&) = delete;
  API& operator=(const API&) = delete;

  DAZE_APIGEN_COMPANIES_OPERATIONS  // companies.cc, photos.cc
  DAZE_APIGEN_CONTACTS_OPERATIONS   // contacts.cc, photos.cc
  DAZE_APIGEN_PARTIES_OPERATIONS    // directory.cc

 private:
  frame::Frame& srv_;
  colleagueRecords colleagues_;
};

// Serves the parts "companies", "contacts" and "parties" on the server
// with an API that the server keeps, its directory's employees read
// through `colleagues`.
void Attach(frame::Frame& srv, colleagueRecords colleagues = {});

}  // namespace daze::parties
