// Staging helpers for the party, project and participant query tests: rows
// are written through the statements themselves where one exists.
#pragma once

#include "../../login/fixture.h"
#include "directory/partyrecords/sql/queries.h"
#include "domains/parties/partystore/sql/queries.h"
#include "domains/projects/projectstore/sql/queries.h"

namespace daze::querytest {

class PartiesTest : public QueriesTest {
 protected:
  // The statements the party and project packages own, over the pool.
  partystore::sql::Queries partyQ() { return partystore::sql::Queries(*pool_); }
  partyrecords::sql::Queries partyRecordQ() { return partyrecords::sql::Queries(*pool_); }
  partystore::sql::Queries photoQ() { return partystore::sql::Queries(*pool_); }
  projectstore::sql::Queries projectQ() { return projectstore::sql::Queries(*pool_); }

  // A company with a fresh addressee; returns its id.
  std::string NewCompany(std::optional<std::string> name, std::optional<std::string> legal = std::nullopt,
                         SysTime at = At(0), std::optional<std::string> id = std::nullopt) {
    std::string addressee = ids::New();
    auto a = partyRecordQ().UpsertAddressee(ctx_, {.ID = addressee, .Name = name, .LegalName = legal,
                                                   .CreatedAt = at, .UpdatedAt = at});
    EXPECT_TRUE(a.ok()) << a.error().message();
    std::string cid = id ? *id : ids::New();
    auto c = partyQ().UpsertCompany(ctx_, {.ID = cid, .AddresseeID = addressee, .CreatedAt = at, .UpdatedAt = at});
    EXPECT_TRUE(c.ok()) << c.error().message();
    return cid;
  }

  // A contact person of `company`; returns its id.
  std::string NewContact(const std::string& company, std::optional<std::string> first, const std::string& last,
                         SysTime at = At(0), std::optional<std::string> id = std::nullopt) {
    std::string cid = id ? *id : ids::New();
    auto c = partyQ().UpsertContact(ctx_, {.ID = cid,
                                           .CompanyID = company,
                                           .FirstName = std::move(first),
                                           .LastName = last,
                                           .CreatedAt = at,
                                           .UpdatedAt = at});
    EXPECT_TRUE(c.ok()) << c.error().message();
    return cid;
  }

  // A project with this number; returns its id.
  std::string NewProject(const std::string& number, const std::string& name, SysTime at = At(0),
                         std::optional<std::string> status = std::nullopt) {
    std::string id = ids::New();
    auto p = projectQ().UpsertProject(
        ctx_,
        {.ID = id, .Number = number, .Name = name, .StatusID = std::move(status), .CreatedAt = at, .UpdatedAt = at});
    EXPECT_TRUE(p.ok()) << p.error().message();
    return id;
  }
};

template <typename Row>
std::vector<std::string> IDsOf(const std::vector<Row>& rows) {
  std::vector<std::string> out;
  for (const auto& r : rows) out.push_back(r.ID);
  return out;
}

}  // namespace daze::querytest
