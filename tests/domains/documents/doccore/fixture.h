// The database fixture of the document service tests: companies, contacts,
// projects and invoices staged through the queries.
#pragma once

#include <optional>
#include <string>

#include "../../invoicing/fixture.h"
#include "api/auth/auth.h"
#include "directory/partyrecords/sql/queries.h"
#include "domains/documents/docbase/document.h"
#include "domains/numbering/numbers/numbers.h"
#include "domains/parties/partystore/sql/queries.h"
#include "domains/protocols/protocoldoc/protocoldoc.h"
#include "testlib/kinds.h"

namespace daze::doccore {

using querytest::At;
using querytest::Day;

// The result as text: "ok" or the error's message.
template <class T>
std::string Outcome(const Result<T>& r) {
  return r.ok() ? "ok" : r.error().message();
}
inline std::string Outcome(const Error& e) { return e ? e.message() : "ok"; }

// One numbering sandbox for the test process, as the daemon has one.
inline const numbers::Numbering& SharedNumbering() {
  static const numbers::Numbering* n = new numbers::Numbering(numbers::Numbering::New());
  return *n;
}

class ServiceDB : public documenttest::DocumentsTest {
 protected:
  // The process registers the document kinds where it assembles its server;
  // these tests print and freeze documents without one.
  ServiceDB() { testkinds::Register(); }

  struct CompanyFacts {
    std::optional<std::string> name = "Bau GmbH";
    std::optional<std::string> attention = "Frau Huber";
    std::optional<std::string> city = "Wien";
    std::optional<std::string> country = "Österreich";
    std::optional<std::string> vat_id = "ATU12345678";
  };
  std::string NewCompany(const CompanyFacts& f) {
    std::string address = ids::New();
    auto a = partyrecords::sql::Queries(*pool_).UpsertAddress(ctx_, {.ID = address,
                                                                     .Street = "Ring 1",
                                                                     .PostalCode = "1010",
                                                                     .City = f.city,
                                                                     .Country = f.country,
                                                                     .CreatedAt = At(0),
                                                                     .UpdatedAt = At(0)});
    EXPECT_TRUE(a.ok()) << a.error().message();
    std::string addressee = ids::New();
    auto ad = partyrecords::sql::Queries(*pool_).UpsertAddressee(ctx_, {.ID = addressee,
                                                                        .Name = f.name,
                                                                        .Attention = f.attention,
                                                                        .VatID = f.vat_id,
                                                                        .AddressID = address,
                                                                        .CreatedAt = At(0),
                                                                        .UpdatedAt = At(0)});
    EXPECT_TRUE(ad.ok()) << ad.error().message();
    std::string id = ids::New();
    auto c = partystore::sql::Queries(*pool_).UpsertCompany(
        ctx_, {.ID = id, .AddresseeID = addressee, .CreatedAt = At(0), .UpdatedAt = At(0)});
    EXPECT_TRUE(c.ok()) << c.error().message();
    return id;
  }
  std::string NewCompany() { return NewCompany(CompanyFacts{}); }

  std::string NewContact(const std::optional<std::string>& company, std::optional<std::string> title,
                         std::optional<std::string> first, std::string last) {
    std::string id = ids::New();
    auto c = partystore::sql::Queries(*pool_).UpsertContact(ctx_, {.ID = id,
                                                                   .CompanyID = company,
                                                                   .Title = std::move(title),
                                                                   .FirstName = std::move(first),
                                                                   .LastName = std::move(last),
                                                                   .CreatedAt = At(0),
                                                                   .UpdatedAt = At(0)});
    EXPECT_TRUE(c.ok()) << c.error().message();
    return id;
  }

  void DeleteCompany(const std::string& id) {
    Exec("UPDATE company SET deleted_at = now() WHERE id = '" + id + "'");
  }

  // A context whose principal carries this employee id.
  Context WithEmployee(std::string employee_id) {
    auth::Principal p;
    p.Subject = employee_id;
    p.EmployeeID = std::move(employee_id);
    return auth::ContextWithPrincipal(ctx_, std::move(p));
  }

  docbase::sql::Document Doc(const std::string& id) {
    auto d = dq().GetDocument(ctx_, id);
    EXPECT_TRUE(d.ok()) << d.error().message();
    return d.ok() ? *d : docbase::sql::Document{};
  }
};

}  // namespace daze::doccore
