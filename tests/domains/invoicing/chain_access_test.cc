// A billing chain and a correction stay inside one project: an invoice of
// project A names no invoice of project B as its predecessor or as the
// invoice it corrects, whichever caller asks and however the invoice is
// totalled; to a caller who may not read B's figures B's invoices are as if
// they did not exist. Over HTTP on the real chain.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../../frame/api.h"

namespace daze::frame::test {
namespace {

std::string Member(const json::Value& v, std::string_view key) { return std::string(v.Get(key).string_or("")); }

class ChainAccessAPI : public APITest {
 protected:
  void SetUp() override {
    APITest::SetUp();
    if (HasFatalFailure()) return;
    InvoicingOn();
    if (HasFatalFailure()) return;
    a_ = NewProject("Schule");
    b_ = NewProject("Halle");
    Answer company = Call("POST", "/v1/companies",
                          R"({"addressee":{"name":"Kunde GmbH","address":{"street":"Ring 2","postalCode":"8010",)"
                          R"("city":"Graz","country":"Österreich"}}})");
    ASSERT_EQ(company.status, 201) << company.detail();
    company_ = Member(company.body, "id");
  }

  // An outgoing invoice of the project with one line of 1.00 without VAT;
  // `billing` and `extra` (",\"adjustments\":[...]" and the like) are JSON.
  std::string Body(const std::string& project, const std::string& billing, const std::string& extra = "") {
    return R"({"meta":{"language":"de","issueDate":"2025-03-01","projectId":")" + project +
           R"("},"party":{"recipient":{"companyId":")" + company_ +
           R"("}},"content":{"subject":"Rohbau"},"terms":{},"billing":)" + billing +
           R"(,"lines":[{"sortOrder":0,"body":"Mauerwerk","amountCents":100,"vatBp":0}])" + extra + "}";
  }
  std::string Created(const std::string& body) {
    Answer a = Call("POST", "/v1/invoices", body);
    EXPECT_EQ(a.status, 201) << a.detail() << "\n" << body;
    return Member(a.body, "id");
  }
  std::string Issued(const std::string& body) {
    const std::string id = Created(body);
    Answer a = Call("POST", "/v1/invoices/" + id + "/issue");
    EXPECT_EQ(a.status, 200) << a.detail();
    return id;
  }

  // Every invoice as stored, with its issued totals and groups.
  std::string Invoices() {
    return Scalar(
        "SELECT coalesce(string_agg(i.id || ' ' || i.project_id || ' ' || i.status || ' ' || coalesce(i.number, '-') "
        "|| ' ' || coalesce(i.predecessor_invoice_id::text, '-') || ' ' || coalesce(i.corrects_invoice_id::text, '-') "
        "|| ' ' || i.updated_at::text || ' ' || coalesce(i.deleted_at::text, '-') || ' ' || "
        "coalesce((SELECT t.payable_cents::text FROM invoice_issued_totals t WHERE t.invoice_id = i.id), '-') || ' ' "
        "|| (SELECT count(*) FROM invoice_issued_tax x WHERE x.invoice_id = i.id), E'\\n' ORDER BY i.id), '') "
        "FROM invoice i");
  }

  std::string a_, b_, company_;
};

// The table: four callers against every way an invoice of A can name B's
// invoices. Nothing of B changes, and a refused write stores nothing.
TEST_F(ChainAccessAPI, AnInvoiceNamesOnlyInvoicesOfItsOwnProject) {
  const std::string manager_a = NewEmployee("Leiter A"), manager_b = NewEmployee("Leiter B");
  const std::string participant = NewEmployee("Beteiligt"), office = NewEmployee("Büro");
  Exec("UPDATE project SET manager_id = '" + manager_a + "' WHERE id = '" + a_ + "'");
  Exec("UPDATE project SET manager_id = '" + manager_b + "' WHERE id = '" + b_ + "'");
  for (const std::string& project : {a_, b_}) {
    Exec("INSERT INTO project_participant (id, project_id, role_id, employee_id, created_at, updated_at) VALUES ('" +
         ids::New() + "', '" + project + "', 'trade:000', '" + participant + "', now(), now())");
  }

  // B's chain: two issued partial invoices and an open draft after them.
  const std::string first_b = Issued(Body(b_, R"({"mode":"partial"})"));
  const std::string x = Issued(Body(b_, R"({"mode":"partial","predecessorInvoiceId":")" + first_b + R"("})"));
  const std::string draft_b = Created(Body(b_, R"({"mode":"partial","predecessorInvoiceId":")" + x + R"("})"));
  const std::string x_number = Scalar("SELECT number FROM invoice WHERE id = '" + x + "'");
  ASSERT_FALSE(x_number.empty());

  // A's drafts naming B's invoices as rows stored before the rule would; the
  // steps leave the totals nothing to check.
  const std::string steps = R"(,"adjustments":[{"kind":"vat","sortOrder":0}])";
  const std::string chained_a = Created(Body(a_, R"({"mode":"partial"})", steps));
  Exec("UPDATE invoice SET predecessor_invoice_id = '" + x + "' WHERE id = '" + chained_a + "'");
  const std::string correcting_a = Created(Body(a_, "{}"));
  Exec("UPDATE invoice SET corrects_invoice_id = '" + x + "' WHERE id = '" + correcting_a + "'");

  auto chain = [&](const std::string& predecessor) {
    return R"({"mode":"partial","predecessorInvoiceId":")" + predecessor + R"("})";
  };
  struct Op {
    const char* name;
    std::string method, path, body;
    bool correction;  // the refusal is of the correction, else of the chain
  };
  const std::vector<Op> ops = {
      {"correct", "POST", "/v1/invoices", Body(a_, R"({"correctsInvoiceId":")" + x + R"("})"), true},
      {"preview", "POST", "/v1/invoices/preview-totals", Body(a_, chain(x)), false},
      {"preview final", "POST", "/v1/invoices/preview-totals",
       Body(a_, R"({"mode":"final","predecessorInvoiceId":")" + x + R"("})"), false},
      {"preview with steps", "POST", "/v1/invoices/preview-totals", Body(a_, chain(x), steps), false},
      {"preview with steps by number", "POST", "/v1/invoices/preview-totals", Body(a_, chain(x_number), steps),
       false},
      {"preview with steps after a draft", "POST", "/v1/invoices/preview-totals", Body(a_, chain(draft_b), steps),
       false},
      {"create", "POST", "/v1/invoices", Body(a_, chain(x)), false},
      {"create with steps", "POST", "/v1/invoices", Body(a_, chain(x), steps), false},
      {"create with steps after a draft", "POST", "/v1/invoices", Body(a_, chain(draft_b), steps), false},
      {"update with steps", "PUT", "/v1/invoices/" + chained_a, Body(a_, chain(x), steps), false},
      {"issue after B's invoice", "POST", "/v1/invoices/" + chained_a + "/issue", "", false},
      {"issue correcting B's invoice", "POST", "/v1/invoices/" + correcting_a + "/issue", "", true},
  };
  const std::string forbidden = "403 project financial information is restricted to the office and the project manager";
  struct Caller {
    const char* name;
    std::string employee, claims;
    std::string chain, correction;  // the answers
  };
  const Caller callers[] = {
      // B's figures are the office's to read: it is told why.
      {"office", office, "finance:read,projects:read", "400 validation failed: predecessor belongs to a different project",
       "400 validation failed: billing.correctsInvoiceId names an invoice of a different project"},
      // For A's manager B's invoices do not exist.
      {"manager of A", manager_a, "projects:read", "400 validation failed: predecessor invoice not found",
       "400 validation failed: the corrected invoice does not exist"},
      {"manager of B", manager_b, "projects:read", forbidden, forbidden},
      {"participant", participant, "projects:read", forbidden, forbidden},
  };

  const std::string before = Invoices();
  for (const Caller& c : callers) {
    for (const Op& op : ops) {
      const std::string was = Invoices();
      actor = c.employee;
      Answer a = Call(op.method, op.path, op.body, {{"X-Nuv-Claims-View", c.claims}});
      actor = std::nullopt;
      EXPECT_EQ(a.brief(), op.correction ? c.correction : c.chain) << c.name << ": " << op.name;
      if (a.status == 400) {
        EXPECT_EQ(a.code(), "validation_failed") << c.name << ": " << op.name;
      }
      // Nothing of B's invoices shows, not even its number.
      EXPECT_EQ(a.detail().find(x_number), std::string::npos) << c.name << ": " << op.name;
      EXPECT_TRUE(a.body.Get("priorInvoices").is_null()) << c.name << ": " << op.name;
      EXPECT_EQ(Invoices(), was) << c.name << ": " << op.name;
    }
  }
  EXPECT_EQ(Invoices(), before);

  // No refused write of A holds B's invoices: the office deletes B's draft
  // and cancels X.
  EXPECT_EQ(Call("DELETE", "/v1/invoices/" + draft_b).brief(), "204");
  EXPECT_EQ(Call("POST", "/v1/invoices/" + x + "/cancel").brief(), "200");
}

// The same bodies inside one project pass for its manager: the chain is
// listed and the correction stored.
TEST_F(ChainAccessAPI, TheOwnProjectsInvoicesAreNamedAsBefore) {
  const std::string manager_a = NewEmployee("Leiter A");
  Exec("UPDATE project SET manager_id = '" + manager_a + "' WHERE id = '" + a_ + "'");
  const std::string first = Issued(Body(a_, R"({"mode":"partial"})"));
  const std::string chain = R"({"mode":"partial","predecessorInvoiceId":")" + first + R"("})";
  const std::string steps = R"(,"adjustments":[{"kind":"vat","sortOrder":0}])";

  actor = manager_a;
  const std::pair<std::string, std::string> narrow = {"X-Nuv-Claims-View", "projects:read"};
  for (const std::string& extra : {std::string(), steps}) {
    Answer preview = Call("POST", "/v1/invoices/preview-totals", Body(a_, chain, extra), {narrow});
    ASSERT_EQ(preview.status, 200) << preview.detail();
    ASSERT_EQ(preview.body.Get("priorInvoices").size(), 1u);
    EXPECT_EQ(Member(preview.body.Get("priorInvoices").At(0), "id"), first);
  }
  const std::string body = Body(a_, R"({"correctsInvoiceId":")" + first + R"("})");
  Answer correction = Call("POST", "/v1/invoices", body, {narrow});
  ASSERT_EQ(correction.status, 201) << correction.detail();
  Answer issued = Call("POST", "/v1/invoices/" + Member(correction.body, "id") + "/issue", "", {narrow});
  ASSERT_EQ(issued.status, 200) << issued.detail();
  EXPECT_EQ(Scalar("SELECT status FROM invoice WHERE id = '" + first + "'"), "canceled");
}

}  // namespace
}  // namespace daze::frame::test
