// The stored rows of the parties: address, addressee and contact-details
// rows and the views of live companies and contacts, for the packages that
// read or write them besides the parties' own operations (the firm profile,
// the first-login provisioning, the search index, the address books, the
// documents' recipients, the projects' references).
//
//   auto company = partyrecords::GetCompany(ctx, tx, id);
//   auto ref = optRefRow(in.CompanyId, dbx::Bind<partyrecords::GetCompany>(q.db()), "companyId");
#pragma once

#include <string>
#include <vector>

#include "base/core/context.h"
#include "base/core/error.h"
#include "data/dbx/dbx.h"
#include "directory/partyrecords/sql/queries.h"

namespace daze::partyrecords {

// A live company, a live contact of a live company; ErrNoRows otherwise.
Result<sql::CompanyView> GetCompany(const Context& ctx, dbx::DBTX& db, const std::string& id);
Result<sql::ContactView> GetContact(const Context& ctx, dbx::DBTX& db, const std::string& id);
// Hold the live company or contact for a write that names it until the
// write's transaction ends (dbx::Hold): meanwhile the row is not deleted,
// and a deletion in flight is waited for. False when there is no live row of
// the id. A writer holds the parties after the project it names
// (docs/queries.md "Locks").
Result<bool> HoldCompany(const Context& ctx, dbx::DBTX& db, const std::string& id);
Result<bool> HoldContact(const Context& ctx, dbx::DBTX& db, const std::string& id);
// Whether a company of the id was ever stored, a deleted one too.
Result<bool> CompanyStored(const Context& ctx, dbx::DBTX& db, const std::string& id);
// A page of the live companies by name (ListCompaniesPage; a searched page
// is the party store's, partystore::SearchCompanies).
Result<std::vector<sql::CompanyView>> ListCompanies(const Context& ctx, dbx::DBTX& db,
                                                    const sql::ListCompaniesPageParams& p);
// A page of the live contacts of a company whatever the company's own state.
Result<std::vector<sql::ContactView>> ListLiveContactsByCompany(const Context& ctx, dbx::DBTX& db,
                                                                const sql::ListLiveContactsByCompanyParams& p);

// The reads above as callables of (context, id) on `db`, for the frame's
// row lookups and reference checks; `db` must outlive them.

// Address, addressee and contact-details rows by id; ErrNoRows without one.
Result<sql::Address> GetAddress(const Context& ctx, dbx::DBTX& db, const std::string& id);
Result<sql::Addressee> GetAddressee(const Context& ctx, dbx::DBTX& db, const std::string& id);
// Inserts the row or overwrites the one of its id in place (its creation
// instant kept).
Result<sql::Address> UpsertAddress(const Context& ctx, dbx::DBTX& db, const sql::UpsertAddressParams& p);
Result<sql::Addressee> UpsertAddressee(const Context& ctx, dbx::DBTX& db, const sql::UpsertAddresseeParams& p);
Result<sql::ContactDetails> CreateContactDetails(const Context& ctx, dbx::DBTX& db,
                                                 const sql::CreateContactDetailsParams& p);
// Puts the e-mail into contact details that have none, stamping their change
// instant; details with an e-mail are not touched.
Error FillContactDetailsEmail(const Context& ctx, dbx::DBTX& db, const sql::FillContactDetailsEmailParams& p);

}  // namespace daze::partyrecords
