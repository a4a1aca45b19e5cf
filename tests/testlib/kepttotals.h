// The lists' kept totals and, for each, the count of the rows it keeps,
// written from the tables, so that a test holds every total to its rows.
#pragma once

#include <string_view>

#include "data/tally/tally.h"

namespace daze::testlib {

struct KeptTotal {
  std::string_view kind;
  const char* rows;  // one count(*) over the base tables
};

inline constexpr KeptTotal kKeptTotals[] = {
    {tally::kCompany, "SELECT count(*) FROM company WHERE deleted_at IS NULL"},
    {tally::kContact,
     "SELECT count(*) FROM contact ct JOIN company co ON co.id = ct.company_id "
     "WHERE ct.deleted_at IS NULL AND co.deleted_at IS NULL"},
    {tally::kProject, "SELECT count(*) FROM project WHERE deleted_at IS NULL"},
    {tally::kProtocol, "SELECT count(*) FROM protocol WHERE deleted_at IS NULL"},
    {tally::kEmployee, "SELECT count(*) FROM employee WHERE deleted_at IS NULL"},
    {tally::kTimeDay, "SELECT count(*) FROM time_day WHERE deleted_at IS NULL"},
};

}  // namespace daze::testlib
