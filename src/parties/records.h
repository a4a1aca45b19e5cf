// The API records of stored companies and contacts, which their operations,
// the party directory and the photo operations answer.
#pragma once

#include "apigen/shared.h"
#include "db/queries.h"

namespace daze::parties {

apigen::Company companyToAPI(const db::CompanyView& v);
apigen::Contact contactToAPI(const db::ContactView& v);

}  // namespace daze::parties
