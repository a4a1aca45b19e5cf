// Contractors over HTTP: contract money only for the office and the
// project's manager (reads null, writes refused), the input checks against
// the referenced records, photos only in list items, and the life of a
// contractor: deleted, still readable by id, live again after an update.
#include <fmt/format.h>

#include <string>
#include <utility>

#include "../../frame/api.h"
#include "base/ids/ids.h"
#include "data/dbx/handle.h"
#include "domains/documents/doccore/sql/queries.h"
#include "domains/invoicing/invoicestore/sql/queries.h"
#include "testlib/dbtest.h"

namespace daze::frame::test {
namespace {

std::string ContractorStr(const json::Value& v) { return std::string(v.string_or("<none>")); }

// Sent with a call, this leaves the caller only projects:read and so takes finance:read away.
// Calls without it see every contract sum. The list's array lives as long as this constant, so it
// can be handed to any number of calls.
const std::initializer_list<std::pair<std::string, std::string>> kNoFinance = {{"X-Nuv-Claims-View", "projects:read"}};

class Contractors : public APITest {
 protected:
  // An ASSERT in the base SetUp ends only that function, so its failure has to be looked up here
  // before any request is made.
  void SetUp() override {
    APITest::SetUp();
    if (HasFatalFailure()) return;
    manager = NewEmployee("Leiter");
    actor = manager;
    ASSERT_EQ(Call("PUT", "/v1/org/config", R"({"capabilities":{"projects":true,"contractors":true}})").status, 200);
    // The last argument goes into the SQL as it stands: a quoted id, or the bare word NULL. P-1 is
    // thus managed by the acting employee and P-2 by nobody, which separates the manager's rights
    // from the office's.
    managed = Project("P-1", "'" + manager + "'");
    other = Project("P-2", "NULL");
  }

  // Writes the row directly, without a request. `manager_sql` is not quoted here, so the caller
  // brings the quotes. Number "P-1" gives the name "Bau P-1".
  std::string Project(const std::string& number, const std::string& manager_sql) {
    const std::string id = ids::New();
    Exec(fmt::format("INSERT INTO project (id, number, name, manager_id, created_at, updated_at) "
                     "VALUES ('{}', '{}', 'Bau {}', {}, now(), now())",
                     id, number, number, manager_sql));
    return id;
  }
  std::string Company(const std::string& name) {
    Answer a = Call("POST", "/v1/companies", R"({"addressee":{"name":")" + name + R"("}})");
    EXPECT_EQ(a.status, 201) << a.brief();
    return ContractorStr(a.body.Get("id"));
  }
  std::string Person(const std::string& company) {
    Answer a = Call("POST", "/v1/contacts", R"({"companyId":")" + company + R"(","lastName":"Monteur"})");
    EXPECT_EQ(a.status, 201) << a.brief();
    return ContractorStr(a.body.Get("id"));
  }
  // A body on the project; `extra` members follow the name.
  static std::string Body(const std::string& project, const std::string& name, const std::string& extra = "") {
    // `extra` has to bring its own leading comma. Body("p", "X", R"(,"notes":"n")") gives
    // {"projectId":"p","name":"X","notes":"n"}, and without `extra` the object closes after the
    // name.
    return R"({"projectId":")" + project + R"(","name":")" + name + R"(")" + extra + "}";
  }
  std::string Created(const std::string& body) {
    Answer a = Call("POST", "/v1/contractors", body);
    EXPECT_EQ(a.status, 201) << body << " " << a.brief();
    return ContractorStr(a.body.Get("id"));
  }
  // An open invoice of the project naming the contractor; its id.
  std::string Invoice(const std::string& project, const std::string& contractor) {
    // The document is stored first because the invoice names it by this id.
    const std::string doc = ids::New();
    Error err = doccore::sql::Queries(*server_->DB).InsertDocument(Context::Background(),
                                                                   {.ID = doc,
                                                                    .DocType = "invoice",
                                                                    .Language = "de",
                                                                    .SubjectExtraEnabled = false,
                                                                    .CreatedAt = SysTime(std::chrono::seconds(1))});
    EXPECT_FALSE(err) << err.message();
    const invoicestore::sql::Queries invoices(server_->Q.db());
    auto id = invoices.UpsertInvoice(Context::Background(), {.ID = ids::New(),
                                                             .DocumentID = doc,
                                                             .Direction = "incoming",
                                                             .ProjectID = project,
                                                             .ContractorID = contractor,
                                                             .BillingKind = "standalone",
                                                             .CreatedAt = SysTime(std::chrono::seconds(1))});
    EXPECT_TRUE(id.ok()) << id.error().message();
    // After a failed insert the caller gets "", with the failure already recorded, instead of
    // reading a value that is not there.
    return id.ok() ? *id : "";
  }

  std::string manager, managed, other;
};

TEST_F(Contractors, MoneyOnlyForTheOfficeAndTheProjectsManager) {
  const std::string firm = Company("Elektro Maier");
  // The source columns are filled on purpose: the null source and crop expected in the list below
  // then show that they are left out, not that the company had none.
  Exec("UPDATE company SET photo_sha = 'abc', photo_width = 40, photo_height = 30, photo_source_sha = 'src', "
       "photo_source_width = 80, photo_source_height = 60 WHERE id = '" + firm + "'");
  // The text stops after the contractNo key, so each use must append a value: money + R"("K-1")"
  // completes the member.
  const std::string money = R"(,"contractSumCents":150000,"retentionGuarantee":"5 %","contractNo":)";
  Answer created = Call("POST", "/v1/contractors", Body(other, "Elektro", money + R"("K-2","companyId":")" + firm + "\""));
  ASSERT_EQ(created.status, 201) << created.brief();
  const std::string elektro = ContractorStr(created.body.Get("id"));
  EXPECT_EQ(created.body.Get("contractSumCents").as_int64(), 150000);
  EXPECT_TRUE(created.body.Get("companyPhoto").is_null());  // only list items resolve photos
  // With these three there are four contractors in two projects: Dach, Estrich and Fenster in the
  // managed one, Elektro alone in the other.
  const std::string dach = Created(Body(managed, "Dach", money + R"("K-1")"));
  Created(Body(managed, "Estrich", money + R"("K-3")"));
  Created(Body(managed, "Fenster"));

  // The manager without finance:read: sums of the own project only; the
  // project of each row is read once per page.
  dbtest::Counting counting(*pool_);
  // Statements are counted for the list request alone. The plain handle is put back before the
  // first ASSERT, since a failing ASSERT leaves the function and destroys `counting` while the
  // server would still refer to it.
  server_->Q = dbx::Handle(counting);
  Answer list = Call("GET", "/v1/contractors", "", kNoFinance);
  server_->Q = dbx::Handle(*pool_);
  ASSERT_EQ(list.status, 200) << list.brief();
  // Four rows from two projects cost two reads; a lookup for each row would give 4.
  EXPECT_EQ(counting.Ran("GetProject"), 2);
  ASSERT_EQ(list.body.Get("items").size(), 4u);
  EXPECT_EQ(list.body.Get("total").as_int64(), 4);
  const json::Value& first = list.body.Get("items").At(0);  // ordered by name
  EXPECT_EQ(ContractorStr(first.Get("name")), "Dach");
  EXPECT_EQ(first.Get("contractSumCents").as_int64(), 150000);
  EXPECT_EQ(ContractorStr(first.Get("retentionGuarantee")), "5 %");
  // By name the order is Dach, Elektro, Estrich, Fenster, so index 1 is the one row of the project
  // this caller does not manage. Its sum and guarantee are null, while the contract number stays
  // visible.
  const json::Value& foreign = list.body.Get("items").At(1);
  EXPECT_EQ(ContractorStr(foreign.Get("name")), "Elektro");
  EXPECT_TRUE(foreign.Get("contractSumCents").is_null());
  EXPECT_TRUE(foreign.Get("retentionGuarantee").is_null());
  EXPECT_EQ(ContractorStr(foreign.Get("contractNo")), "K-2");
  // Sorted keys give the encoded object one fixed text, so the whole photo can be compared at
  // once, including which members it has.
  EXPECT_EQ(json::Encode(foreign.Get("companyPhoto"), {.order = json::Order::kSorted}).value_or(""),
            R"({"crop":null,"height":30,"sha":"abc","source":null,"width":40})");  // no source, no crop
  EXPECT_TRUE(foreign.Get("contactPhoto").is_null());

  Answer got = Call("GET", "/v1/contractors/" + elektro, "", kNoFinance);
  ASSERT_EQ(got.status, 200) << got.brief();
  EXPECT_TRUE(got.body.Get("contractSumCents").is_null());
  EXPECT_EQ(ContractorStr(got.body.Get("contractNo")), "K-2");
  EXPECT_TRUE(got.body.Get("companyPhoto").is_null());
  EXPECT_EQ(Call("GET", "/v1/contractors/" + dach, "", kNoFinance).body.Get("contractSumCents").as_int64(), 150000);
  EXPECT_EQ(Call("GET", "/v1/contractors/" + elektro).body.Get("contractSumCents").as_int64(), 150000);

  // Writes need the financial view, of both projects when a contractor moves.
  const std::string restricted =
      "403 project financial information is restricted to the office and the project manager";
  // The body carries no money at all and is still refused: the right is asked for the project, not
  // for the members sent.
  EXPECT_EQ(Call("POST", "/v1/contractors", Body(other, "Neu"), kNoFinance).brief(), restricted);
  // Elektro would move from the foreign project into the managed one, and Dach in the next call
  // the other way. Both are refused, so managing only one end of the move is not enough.
  EXPECT_EQ(Call("PUT", "/v1/contractors/" + elektro, Body(managed, "Elektro"), kNoFinance).brief(), restricted);
  EXPECT_EQ(Call("PUT", "/v1/contractors/" + dach, Body(other, "Dach"), kNoFinance).brief(), restricted);
  EXPECT_EQ(Call("DELETE", "/v1/contractors/" + elektro, "", kNoFinance).brief(), restricted);
  // The sum goes from 150000 to 1, and the contract number K-1, absent from this body, becomes
  // null.
  Answer own = Call("PUT", "/v1/contractors/" + dach, Body(managed, "Dach neu", R"(,"contractSumCents":1)"), kNoFinance);
  ASSERT_EQ(own.status, 200) << own.brief();
  EXPECT_EQ(own.body.Get("contractSumCents").as_int64(), 1);
  EXPECT_TRUE(own.body.Get("contractNo").is_null());  // a full update
}

TEST_F(Contractors, InputChecks) {
  const std::string firm = Company("Maier"), rival = Company("Huber");
  // The person belongs to Huber, so naming them together with Maier is the mismatch tested below;
  // named without a company they are accepted.
  const std::string theirs = Person(rival);
  const std::string sub = ids::New();
  Exec("INSERT INTO sub_project (id, project_id, sub_no, name, created_at, updated_at) VALUES ('" + sub + "', '" +
       other + "', 1, 'Keller', now(), now())");
  // A fresh id that is never stored, used both as a project and as a company that does not exist.
  const std::string missing = ids::New();
  struct Case {
    std::string name;
    std::string body;
    bool finance;
    // Compared with the answer's brief form: status and message for a refusal, the bare "201" for
    // a success.
    std::string want;
  };
  // The first two cases send the same body. A missing project is a bad reference (400) for the
  // office, but not found (404) for a caller without the finance claim.
  const Case cases[] = {
      {"missing project, office", Body(missing, "X"), true, "400 projectId reference does not exist"},
      {"missing project, manager", Body(missing, "X"), false, "404 project not found"},
      {"blank name", Body(managed, "  "), true, "400 name is required"},
      {"date", Body(managed, "X", R"(,"contractDate":"2025-13-01")"), true,
       "400 contractDate must be a local date in YYYY-MM-DD form"},
      {"person of another company", Body(managed, "X", R"(,"companyId":")" + firm + R"(","contactId":")" + theirs + "\""),
       true, "400 contactId reference does not belong to companyId"},
      {"person without company", Body(managed, "X", R"(,"contactId":")" + theirs + "\""), true, "201"},
      {"sub-project of another project", Body(managed, "X", R"(,"subProjectId":")" + sub + "\""), true,
       "400 subProjectId reference does not belong to projectId"},
      {"sub-project of the project", Body(other, "X", R"(,"subProjectId":")" + sub + "\""), true, "201"},
      {"missing company", Body(managed, "X", R"(,"companyId":")" + missing + "\""), true,
       "400 companyId reference does not exist"},
  };
  for (const Case& c : cases) {
    // The empty list needs its type spelled out, because a bare {} cannot be an operand of the
    // conditional operator.
    Answer a = Call("POST", "/v1/contractors", c.body, c.finance ? std::initializer_list<std::pair<std::string, std::string>>{}
                                                                  : kNoFinance);
    EXPECT_EQ(a.brief(), c.want) << c.name;
  }
}

TEST_F(Contractors, DeletedStaysReadableAndAnUpdateRestoresIt) {
  const std::string id = Created(Body(managed, "Dach", R"(,"contractNo":"K-9","notes":"")"));
  const std::string invoice = Invoice(managed, id);
  EXPECT_EQ(Call("DELETE", "/v1/contractors/" + id).brief(),
            "409 contractor is referenced by incoming invoices or other records");
  // Marking the invoice deleted is enough to lift the refusal; its row still names the contractor.
  Exec("UPDATE invoice SET deleted_at = now() WHERE id = '" + invoice + "'");
  EXPECT_EQ(Call("DELETE", "/v1/contractors/" + id).status, 204);

  Answer gone = Call("GET", "/v1/contractors/" + id);
  ASSERT_EQ(gone.status, 200) << gone.brief();
  EXPECT_FALSE(gone.body.Get("deletedAt").is_null());
  EXPECT_EQ(ContractorStr(gone.body.Get("notes")), "");  // stored as sent
  // The project's list leaves the deleted contractor out, though the read by id above still finds
  // it.
  EXPECT_EQ(Call("GET", "/v1/contractors?projectId=" + managed).body.Get("total").as_int64(), 0);

  Answer back = Call("PUT", "/v1/contractors/" + id, Body(managed, "Dach"));
  ASSERT_EQ(back.status, 200) << back.brief();
  EXPECT_TRUE(back.body.Get("deletedAt").is_null());
  // An equal creation time shows that the update revived the old row and did not put a new one in
  // its place.
  EXPECT_EQ(ContractorStr(back.body.Get("audit").Get("createdAt")), ContractorStr(gone.body.Get("audit").Get("createdAt")));
  EXPECT_EQ(Call("GET", "/v1/contractors?projectId=" + managed).body.Get("total").as_int64(), 1);

  // An id that was never stored is refused by both calls, unlike the deleted one above, which the
  // update brought back.
  EXPECT_EQ(Call("DELETE", "/v1/contractors/" + ids::New()).brief(), "404 contractor not found");
  EXPECT_EQ(Call("PUT", "/v1/contractors/" + ids::New(), Body(managed, "X")).brief(), "404 contractor not found");
}

TEST_F(Contractors, OrphanedByADeletedProject) {
  const std::string id = Created(Body(other, "Dach", R"(,"contractSumCents":500)"));
  // Only the project is marked deleted; the contractor row stays live and keeps naming it.
  Exec("UPDATE project SET deleted_at = now() WHERE id = '" + other + "'");
  // Shown without the money to a caller without the finance claim, as in
  // the list; the office still sees it.
  Answer got = Call("GET", "/v1/contractors/" + id, "", kNoFinance);
  ASSERT_EQ(got.status, 200) << got.brief();
  EXPECT_TRUE(got.body.Get("contractSumCents").is_null());
  EXPECT_TRUE(Call("GET", "/v1/contractors", "", kNoFinance).body.Get("items").At(0).Get("contractSumCents").is_null());
  EXPECT_EQ(Call("GET", "/v1/contractors/" + id).body.Get("contractSumCents").as_int64(), 500);
  // Without the finance claim the delete ends at the missing project: 404, where a live foreign
  // project gave 403.
  EXPECT_EQ(Call("DELETE", "/v1/contractors/" + id, "", kNoFinance).brief(), "404 project not found");
}

}  // namespace
}  // namespace daze::frame::test
