// The API records of stored companies and contacts, which their operations,
// the party directory and the photo operations answer.
#pragma once

#include "api/apigen/shared.h"
#include "directory/partyrecords/rows.h"
#include "domains/parties/partystore/store.h"

namespace daze::parties {

// The statements of the parties' own rows, which the adapters run.
namespace sql = partystore::sql;

// The live company and contact rows as the party records read them.
using CompanyView = partyrecords::sql::CompanyView;
using ContactView = partyrecords::sql::ContactView;

apigen::Company companyToAPI(const CompanyView& v);
apigen::Contact contactToAPI(const ContactView& v);

}  // namespace daze::parties
