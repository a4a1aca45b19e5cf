// A billing chain and a correction stay inside one project: an invoice of
// project A names no invoice of project B as its predecessor or as the
// invoice it corrects, whichever caller asks and however the invoice is
// totalled; to a caller who may not read B's figures B's invoices are as if
// they did not exist. A named invoice keeps its project, also against a
// write that names it at the same time; links to another project stored
// earlier show nothing to whom may not read it. A chain never comes round,
// also against two writers closing a loop at once, and a correction builds
// on nothing after the invoice it corrects. The contractor and the
// sub-project are live ones of the invoice's project and keep it while
// invoices name them (a sub-project also while contractors name it), and a
// sub-project stays while a live invoice names it. Over HTTP on the real
// chain.
#include <gtest/gtest.h>

#include <cctype>
#include <chrono>
#include <functional>
#include <future>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "../../frame/api.h"
#include "testlib/typsttest.h"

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

  // Contractors beside the invoices.
  void ContractorsOn() {
    ASSERT_EQ(Call("PUT", "/v1/org/config",
                   R"({"capabilities":{"projects":true,"companies":true,"documents":true,"invoicing":true,)"
                   R"("contractors":true}})")
                  .status,
              200);
  }
  // A sub-project of the project; its id.
  std::string NewSubProject(const std::string& project, int no) {
    Answer a = Call("POST", "/v1/sub-projects", R"({"projectId":")" + project + R"(","subNo":)" + std::to_string(no) + "}");
    EXPECT_EQ(a.status, 201) << a.detail();
    return Member(a.body, "id");
  }
  // A write that names a record and `other` side by side: the write to the
  // invoice is held after its checks (the test holds the row of its party),
  // `other` is started once it waits and released with it. Both answers,
  // the write's first.
  std::pair<Answer, Answer> HeldBeside(const std::string& invoice, const std::function<Answer()>& naming,
                                       const std::function<Answer()>& other) {
    const Context bg = Context::Background();
    auto tx = pool_->Begin(bg);
    if (!tx.ok()) {
      ADD_FAILURE() << tx.error().message();
      return {};
    }
    EXPECT_TRUE((*tx)->Exec(bg, "SELECT 1 FROM invoice_party WHERE invoice_id = '" + invoice + "' FOR UPDATE").ok());
    std::future<Answer> held = std::async(std::launch::async, naming);
    const std::string held_backend = BlockedBy(BackendOf(**tx), held);
    std::future<Answer> beside = std::async(std::launch::async, other);
    if (!held_backend.empty()) BlockedBy(held_backend, beside);
    EXPECT_FALSE((*tx)->Commit(bg));
    Answer first = held.get();
    return {std::move(first), beside.get()};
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

  // The backend of the transaction's connection.
  static std::string BackendOf(dbx::Tx& tx) {
    dbx::Row row = tx.QueryRow(Context::Background(), "SELECT pg_backend_pid()::text", {});
    EXPECT_FALSE(row.Err()) << row.Err().message();
    return row.Err() ? "0" : std::string(row.rows().Value(0));
  }
  // Waits (boundedly) until a statement waits for a lock the backend `pid`
  // holds, and gives its backend; "" when `done` has answered first, or
  // after a minute.
  std::string BlockedBy(const std::string& pid, const std::future<Answer>& done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < deadline) {
      if (done.wait_for(std::chrono::seconds(0)) == std::future_status::ready) return "";
      const std::string blocked = Scalar("SELECT coalesce(min(pid)::text, '') FROM pg_stat_activity WHERE " + pid +
                                         " = ANY(pg_blocking_pids(pid))");
      if (!blocked.empty()) return blocked;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return "";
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

// What the answer of one invoice tells of the invoices it names and that
// name it, each id and number by its name in `names` ("?" and the value for
// one without): "pred=<predecessor> predNo=<its number> prior=<the chain's
// rows> corrects=<corrected invoice> correctsNo=<its number>
// by=<correcting invoice> byNo=<its number>", "-" for none. A refusal is
// its brief.
std::string Shown(const Answer& a, const std::map<std::string, std::string>& names) {
  if (a.status != 200) return a.brief();
  auto name = [&](const json::Value& v) -> std::string {
    const std::string text(v.string_or(""));
    if (text.empty()) return "-";
    auto it = names.find(text);
    return it == names.end() ? "?" + text : it->second;
  };
  const json::Value& billing = a.body.Get("billing");
  std::string prior;
  const json::Value& rows = a.body.Get("amounts").Get("priorInvoices");
  for (size_t i = 0; i < rows.size(); ++i) prior += (prior.empty() ? "" : ",") + name(rows.At(i).Get("id"));
  return "pred=" + name(billing.Get("predecessorInvoiceId")) + " predNo=" + name(billing.Get("predecessorNumber")) +
         " prior=" + (prior.empty() ? "-" : prior) + " corrects=" + name(billing.Get("correctsInvoiceId")) +
         " correctsNo=" + name(billing.Get("correctsNumber")) + " by=" + name(billing.Get("correctedById")) +
         " byNo=" + name(billing.Get("correctedByNumber"));
}

// The text of a PDF.
std::string PdfText(const std::string& pdf) {
  typsttest::TempFolder dir;
  const std::string path = dir.path() + "/doc.pdf";
  typsttest::WriteFile(path, pdf);
  return typsttest::RunProgram({"/usr/bin/pdftotext", "-layout", path, "-"}).out;
}

// The values among `values` that the answer's body holds anywhere.
std::string Held(const Answer& a, const std::vector<std::string>& values) {
  const std::string text = json::Encode(a.body).value_or("");
  std::string held;
  for (const std::string& v : values) {
    if (!v.empty() && text.find(v) != std::string::npos) held += (held.empty() ? "" : " ") + v;
  }
  return held;
}

// Five callers (the office, the manager of both projects, of A, of B, and
// one who reads neither) against the move of an invoice another one names,
// and against links to another project stored before the rule (as such a
// move stored them): whoever may make the move is refused it, the named
// invoice stays editable within its project, and an invoice of another
// project shows in no answer to a caller who may not read that project,
// neither in the chain nor as a link, in the detail, the register or the
// preview.
TEST_F(ChainAccessAPI, ANamedInvoiceKeepsItsProjectAndForeignLinksShowNothing) {
  const std::string refused =
      "400 validation failed: meta.projectId cannot change while another invoice names this invoice as its "
      "predecessor or as the invoice it corrects";
  const std::string forbidden = "403 project financial information is restricted to the office and the project manager";
  const std::string unprintable =
      "403 document financial information is restricted to administrators and the project manager";
  const std::string none = "pred=- predNo=- prior=- corrects=- correctsNo=- by=- byNo=-";
  const std::string after_b = "pred=XB1 predNo=#XB1 prior=XB1 corrects=- correctsNo=- by=- byNo=-";
  const std::string correcting_b = "pred=- predNo=- prior=- corrects=XB2 correctsNo=#XB2 by=- byNo=-";
  const std::string corrected_by_a = "pred=- predNo=- prior=- corrects=- correctsNo=- by=CC2 byNo=-";
  struct Caller {
    const char* name;
    bool finance, manages_a, manages_b;
    // The answers: the moves of the named invoices to B, an edit of one
    // within A; what A's draft after B's invoice, A's correction of B's
    // invoice and B's invoice corrected by A's show; the register row of
    // the draft after B's invoice (its predecessor, "absent" without row);
    // whether the draft's preview prints B's invoice's number.
    std::string move, edit, after, correction, corrected, row, preview;
  };
  const Caller callers[] = {
      {"office", true, false, false, refused, "200", after_b, correcting_b, corrected_by_a, "XB1", "#XB1"},
      {"manager of both", false, true, true, refused, "200", after_b, correcting_b, corrected_by_a, "XB1", "#XB1"},
      {"manager of A", false, true, false, forbidden, "200", none, none, forbidden, "-", "-"},
      {"manager of B", false, false, true, forbidden, forbidden, forbidden, forbidden, none, "absent", unprintable},
      {"without finance:read", false, false, false, forbidden, forbidden, forbidden, forbidden, forbidden, "absent",
       unprintable},
  };
  const std::string steps = R"(,"adjustments":[{"kind":"vat","sortOrder":0}])";
  const std::string partial = R"({"mode":"partial"})";
  auto chain = [](const std::string& predecessor) {
    return R"({"mode":"partial","predecessorInvoiceId":")" + predecessor + R"("})";
  };
  int round = 0;
  for (const Caller& c : callers) {
    SCOPED_TRACE(c.name);
    ++round;
    const std::string a = NewProject("Schule " + std::to_string(round));
    const std::string b = NewProject("Halle " + std::to_string(round));
    const std::string me = NewEmployee(c.name), other = NewEmployee("Andere");
    Exec("UPDATE project SET manager_id = '" + (c.manages_a ? me : other) + "' WHERE id = '" + a + "'");
    Exec("UPDATE project SET manager_id = '" + (c.manages_b ? me : other) + "' WHERE id = '" + b + "'");

    // A's draft named as predecessor by a draft with steps, and a draft
    // named as corrected invoice by a row stored before a correction had to
    // name an issued invoice.
    const std::string xd2 = Created(Body(a, partial));
    const std::string db3 = Created(Body(a, chain(xd2), steps));
    const std::string xc = Created(Body(a, "{}"));
    const std::string cc = Created(Body(a, "{}"));
    Exec("UPDATE invoice SET corrects_invoice_id = '" + xc + "' WHERE id = '" + cc + "'");
    // Two issued invoices named by A's drafts and then moved to B, as a
    // move of a named invoice stored them before the rule.
    const std::string xb1 = Issued(Body(a, partial));
    const std::string db4 = Created(Body(a, chain(xb1)));
    const std::string xb2 = Issued(Body(a, "{}"));
    const std::string cc2 = Created(Body(a, R"({"correctsInvoiceId":")" + xb2 + R"("})"));
    for (const char* table : {"invoice", "invoice_issued_totals"}) {
      Exec(std::string("UPDATE ") + table + " SET project_id = '" + b + "' WHERE " +
           (std::string(table) == "invoice" ? "id" : "invoice_id") + " IN ('" + xb1 + "', '" + xb2 + "')");
    }
    const std::string xb1_number = Scalar("SELECT number FROM invoice WHERE id = '" + xb1 + "'");
    const std::string xb2_number = Scalar("SELECT number FROM invoice WHERE id = '" + xb2 + "'");
    ASSERT_FALSE(xb1_number.empty());
    ASSERT_FALSE(xb2_number.empty());
    const std::map<std::string, std::string> names = {
        {xb1, "XB1"}, {xb1_number, "#XB1"}, {xb2, "XB2"}, {xb2_number, "#XB2"}, {cc2, "CC2"}};

    actor = me;
    const std::pair<std::string, std::string> claims = {"X-Nuv-Claims-View",
                                                        c.finance ? "finance:read,projects:read" : "projects:read"};
    const std::string was = Invoices();
    EXPECT_EQ(Call("PUT", "/v1/invoices/" + xd2, Body(b, partial), {claims}).brief(), c.move) << "predecessor";
    EXPECT_EQ(Call("PUT", "/v1/invoices/" + xc, Body(b, "{}"), {claims}).brief(), c.move) << "corrected";
    EXPECT_EQ(Invoices(), was);
    EXPECT_EQ(Call("PUT", "/v1/invoices/" + xd2, Body(a, R"({"mode":"final"})"), {claims}).brief(), c.edit);

    struct Read {
      const char* what;
      std::string id, expected;
      std::vector<std::string> foreign;  // the ids and numbers of the other project's invoices it must not hold
    };
    const Read reads[] = {
        {"draft after B's invoice", db4, c.after, {xb1, xb1_number}},
        {"correction of B's invoice", cc2, c.correction, {xb2, xb2_number}},
        {"B's invoice corrected in A", xb2, c.corrected, {cc2}},
    };
    for (const Read& r : reads) {
      Answer got = Call("GET", "/v1/invoices/" + r.id, "", {claims});
      EXPECT_EQ(Shown(got, names), r.expected) << r.what;
      if (r.expected == none) {
        EXPECT_EQ(Held(got, r.foreign), "") << r.what;
      }
    }
    Answer list = Call("GET", "/v1/invoices?projectId=" + a + "&limit=500", "", {claims});
    ASSERT_EQ(list.status, 200) << list.detail();
    std::string row = "absent";
    for (size_t i = 0; i < list.body.Get("items").size(); ++i) {
      const json::Value& item = list.body.Get("items").At(i);
      if (Member(item, "id") != db4) continue;
      const std::string predecessor(item.Get("billing").Get("predecessorInvoiceId").string_or(""));
      row = predecessor.empty() ? "-" : (names.count(predecessor) ? names.at(predecessor) : "?" + predecessor);
    }
    EXPECT_EQ(row, c.row) << "register";
    if (c.row == "-") {
      EXPECT_EQ(Held(list, {xb1, xb1_number}), "") << "register";
    }
    const std::string draft_document = Scalar("SELECT document_id FROM invoice WHERE id = '" + db4 + "'");
    http::Response pdf = Raw("GET", "/v1/documents/" + draft_document + "/preview", "", {claims});
    const std::string printed =
        pdf.status != 200 ? Parsed(pdf).brief()
                          : (PdfText(pdf.body).find(xb1_number) != std::string::npos ? "#XB1" : "-");
    EXPECT_EQ(printed, c.preview) << "preview";
    actor = std::nullopt;

    // Once nothing names it, the office moves the draft.
    EXPECT_EQ(Call("DELETE", "/v1/invoices/" + db3).brief(), "204");
    EXPECT_EQ(Call("PUT", "/v1/invoices/" + xd2, Body(b, partial)).brief(), "200");
  }
}

// A write that names an invoice and a move of that invoice side by side:
// whichever takes the invoice first, the other waits for it and then finds
// what it did, so that the link never leaves the project. The first writer
// is held after its checks (the test holds the row of its party) until the
// second one waits or has answered.
TEST_F(ChainAccessAPI, AWriteNamingAnInvoiceAndItsMoveWaitForEachOther) {
  const std::string steps = R"(,"adjustments":[{"kind":"vat","sortOrder":0}])";
  const std::string partial = R"({"mode":"partial"})";
  struct Case {
    const char* name;
    bool move_first;
    std::string move, naming, stored;  // the answers; the named invoice's project and the link
  };
  const Case cases[] = {
      {"the naming write first", false,
       "400 validation failed: meta.projectId cannot change while another invoice names this invoice as its "
       "predecessor or as the invoice it corrects",
       "200", "A named"},
      {"the move first", true, "200", "400 validation failed: predecessor belongs to a different project",
       "B unnamed"},
  };
  const Context bg = Context::Background();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string x = Created(Body(a_, partial));
    const std::string d = Created(Body(a_, partial, steps));
    auto tx = pool_->Begin(bg);
    ASSERT_TRUE(tx.ok()) << tx.error().message();
    ASSERT_TRUE((*tx)->Exec(bg, "SELECT 1 FROM invoice_party WHERE invoice_id = '" + (c.move_first ? x : d) +
                                    "' FOR UPDATE")
                    .ok());
    const std::function<Answer()> move = [&] { return Call("PUT", "/v1/invoices/" + x, Body(b_, partial)); };
    const std::function<Answer()> naming = [&] {
      return Call("PUT", "/v1/invoices/" + d,
                  Body(a_, R"({"mode":"partial","predecessorInvoiceId":")" + x + R"("})", steps));
    };
    std::future<Answer> first = std::async(std::launch::async, c.move_first ? move : naming);
    const std::string first_backend = BlockedBy(BackendOf(**tx), first);
    std::future<Answer> second = std::async(std::launch::async, c.move_first ? naming : move);
    if (!first_backend.empty()) BlockedBy(first_backend, second);
    ASSERT_FALSE((*tx)->Commit(bg));
    const Answer one = first.get(), two = second.get();
    EXPECT_EQ((c.move_first ? one : two).brief(), c.move);
    EXPECT_EQ((c.move_first ? two : one).brief(), c.naming);
    EXPECT_EQ(Scalar("SELECT CASE WHEN x.project_id = '" + a_ + "' THEN 'A' ELSE 'B' END || CASE WHEN "
                     "d.predecessor_invoice_id IS NULL THEN ' unnamed' ELSE ' named' END FROM invoice x, invoice d "
                     "WHERE x.id = '" + x + "' AND d.id = '" + d + "'"),
              c.stored);
  }
}

// A deletion waits for a write in flight that names the invoice as its
// predecessor, then counts it: the named invoice stays, and no invoice names
// a deleted one.
TEST_F(ChainAccessAPI, ADeletionWaitsForAWriteNamingTheInvoiceAndIsRefused) {
  const std::string steps = R"(,"adjustments":[{"kind":"vat","sortOrder":0}])";
  const std::string x = Created(Body(a_, R"({"mode":"partial"})"));
  const std::string d = Created(Body(a_, R"({"mode":"partial"})", steps));
  auto [naming, deletion] = HeldBeside(
      d,
      [&] {
        return Call("PUT", "/v1/invoices/" + d,
                    Body(a_, R"({"mode":"partial","predecessorInvoiceId":")" + x + R"("})", steps));
      },
      [&] { return Call("DELETE", "/v1/invoices/" + x); });
  EXPECT_EQ(naming.brief(), "200");
  EXPECT_EQ(deletion.brief(), "409 invoice is referenced by other invoices or records");
  EXPECT_EQ(Scalar("SELECT (x.deleted_at IS NULL)::text || ' ' || coalesce(d.predecessor_invoice_id::text, '-') "
                   "FROM invoice x, invoice d WHERE x.id = '" + x + "' AND d.id = '" + d + "'"),
            "true " + x);
}

// An invoice names a contractor of its own project only, when it is created
// and when it is rewritten, also into another project; a refused write
// stores nothing, and the other project's contractor stays deletable.
TEST_F(ChainAccessAPI, AnInvoiceNamesOnlyAContractorOfItsOwnProject) {
  ContractorsOn();
  if (HasFatalFailure()) return;
  auto contractor = [&](const std::string& project, const std::string& name) {
    Answer a = Call("POST", "/v1/contractors", R"({"projectId":")" + project + R"(","name":")" + name + R"("})");
    EXPECT_EQ(a.status, 201) << a.detail();
    return Member(a.body, "id");
  };
  const std::string own = contractor(a_, "Elektro Schule"), foreign = contractor(b_, "Elektro Halle");
  auto incoming = [&](const std::string& project, const std::string& contractor_id) {
    return R"({"meta":{"language":"de","issueDate":"2025-03-01","direction":"incoming","projectId":")" + project +
           R"(","contractorId":")" + contractor_id + R"("},"party":{"recipient":{"companyId":")" + company_ +
           R"("}},"content":{"subject":"Elektro"},"terms":{},"billing":{},)"
           R"("lines":[{"sortOrder":0,"body":"Leitungen","amountCents":100,"vatBp":0}]})";
  };
  const std::string draft = Created(incoming(a_, own));
  const std::string wrong = "400 validation failed: meta.contractorId must name a contractor of the invoice's project";
  struct Case {
    const char* name;
    std::string method, path, body, answer;
  };
  const Case cases[] = {
      {"create with the project's contractor", "POST", "/v1/invoices", incoming(a_, own), "201"},
      {"create with another project's contractor", "POST", "/v1/invoices", incoming(a_, foreign), wrong},
      {"create with no contractor that exists", "POST", "/v1/invoices", incoming(a_, ids::New()), wrong},
      {"update to another project's contractor", "PUT", "/v1/invoices/" + draft, incoming(a_, foreign), wrong},
      {"update into the contractor's project", "PUT", "/v1/invoices/" + draft, incoming(b_, foreign), "200"},
      {"update into a project without the contractor", "PUT", "/v1/invoices/" + draft, incoming(a_, foreign), wrong},
      {"update back with the project's contractor", "PUT", "/v1/invoices/" + draft, incoming(a_, own), "200"},
      {"update into another project keeping the contractor", "PUT", "/v1/invoices/" + draft, incoming(b_, own),
       wrong},
  };
  for (const Case& c : cases) {
    const std::string was = Invoices();
    Answer a = Call(c.method, c.path, c.body);
    EXPECT_EQ(a.brief(), c.answer) << c.name;
    if (a.status == 400) {
      EXPECT_EQ(a.code(), "validation_failed") << c.name;
      EXPECT_EQ(Invoices(), was) << c.name;
    }
  }
  EXPECT_EQ(Scalar("SELECT count(*) FROM invoice WHERE contractor_id = '" + foreign + "'"), "0");
  EXPECT_EQ(Call("DELETE", "/v1/contractors/" + foreign).brief(), "204");
  EXPECT_EQ(Call("DELETE", "/v1/contractors/" + own).brief(),
            "409 contractor is referenced by incoming invoices or other records");

  // The contractor an invoice names keeps its project; it is edited within
  // it, and one no invoice names moves.
  auto contractor_body = [](const std::string& project, const std::string& name) {
    return R"({"projectId":")" + project + R"(","name":")" + name + R"("})";
  };
  const std::string stays = "400 validation failed: projectId cannot change while invoices name this contractor";
  EXPECT_EQ(Call("PUT", "/v1/contractors/" + own, contractor_body(b_, "Elektro Schule")).brief(), stays);
  EXPECT_EQ(Call("PUT", "/v1/contractors/" + own, contractor_body(a_, "Elektro Schule Süd")).brief(), "200");
  const std::string unnamed = contractor(a_, "Maler");
  EXPECT_EQ(Call("PUT", "/v1/contractors/" + unnamed, contractor_body(b_, "Maler")).brief(), "200");
  EXPECT_EQ(Scalar("SELECT string_agg(CASE WHEN project_id = '" + a_ + "' THEN 'A' ELSE 'B' END, ' ' ORDER BY "
                   "id = '" + own + "' DESC) FROM contractor WHERE id IN ('" + own + "', '" + unnamed + "')"),
            "A B");

  // An invoice write that names a contractor and the contractor's move side
  // by side: the write is held after its check (the test holds the row of
  // its party) and the move waits for it, then finds the invoice.
  const std::string moving = contractor(a_, "Fliesen");
  const std::string later = Created(incoming(a_, own));
  auto [naming, move] = HeldBeside(
      later, [&] { return Call("PUT", "/v1/invoices/" + later, incoming(a_, moving)); },
      [&] { return Call("PUT", "/v1/contractors/" + moving, contractor_body(b_, "Fliesen")); });
  EXPECT_EQ(naming.brief(), "200");
  EXPECT_EQ(move.brief(), stays);
  EXPECT_EQ(Scalar("SELECT k.project_id = i.project_id FROM contractor k, invoice i WHERE k.id = '" + moving +
                   "' AND i.id = '" + later + "'"),
            "t");
}

// The answers of a predecessor that would close a loop and of one whose
// chain does not end.
constexpr std::string_view kLoop =
    "400 validation failed: billing.predecessorInvoiceId cannot name the invoice itself or an invoice whose billing "
    "chain leads back to it";
constexpr std::string_view kEndless =
    "400 validation failed: billing.predecessorInvoiceId names an invoice whose billing chain does not end within "
    "1000 invoices";

// An invoice is never its own predecessor, nor the successor of an invoice
// that follows it, whether it is totalled by its steps (which take nothing
// from the predecessor) or by the default cascade: loops of one, two and
// three invoices, each closed by an update with steps and without, are
// refused and store nothing. The invoice then issues without a chain behind
// it and, when nothing issued follows it, is cancelled.
TEST_F(ChainAccessAPI, NoInvoiceIsItsOwnPredecessorNorFollowsALaterOne) {
  const std::string steps = R"(,"adjustments":[{"kind":"vat","sortOrder":0}])";
  const std::string partial = R"({"mode":"partial"})";
  auto chain = [](const std::string& predecessor) {
    return R"({"mode":"partial","predecessorInvoiceId":")" + predecessor + R"("})";
  };
  struct Case {
    const char* name;
    int length;          // the invoices of the loop
    bool closing_steps;  // the update that closes it has steps; else the ones before it are issued
  };
  const Case cases[] = {
      {"itself, with steps", 1, true},   {"itself, without steps", 1, false},
      {"two, with steps", 2, true},      {"two, without steps", 2, false},
      {"three, with steps", 3, true},    {"three, without steps", 3, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // X first, then each invoice after the one before it.
    const std::string x = Created(Body(a_, partial, steps));
    std::string last = x;
    for (int i = 1; i < c.length; ++i) {
      last = Created(Body(a_, chain(last), steps));
      if (!c.closing_steps) {
        ASSERT_EQ(Call("POST", "/v1/invoices/" + last + "/issue").brief(), "200");
      }
    }
    const std::string was = Invoices();
    Answer closed = Call("PUT", "/v1/invoices/" + x, Body(a_, chain(last), c.closing_steps ? steps : ""));
    EXPECT_EQ(closed.brief(), kLoop);
    EXPECT_EQ(closed.code(), "validation_failed");
    EXPECT_EQ(Invoices(), was);
    EXPECT_EQ(Call("POST", "/v1/invoices/" + x + "/issue").brief(), "200");
    EXPECT_TRUE(Call("GET", "/v1/invoices/" + x).body.Get("amounts").Get("priorInvoices").size() == 0);
    if (c.closing_steps) {
      EXPECT_EQ(Call("POST", "/v1/invoices/" + x + "/cancel").brief(), "200");
    }
  }
}

// A chain stored with a loop (as the rows were written before the rule):
// a new invoice after it is refused, as its chain does not end; an edit of
// an invoice in the loop, keeping its predecessor, and its issue are refused
// as the loop.
TEST_F(ChainAccessAPI, AChainThatComesRoundIsNeitherExtendedNorIssued) {
  const std::string steps = R"(,"adjustments":[{"kind":"vat","sortOrder":0}])";
  auto chain = [](const std::string& predecessor) {
    return R"({"mode":"partial","predecessorInvoiceId":")" + predecessor + R"("})";
  };
  const std::string p = Created(Body(a_, R"({"mode":"partial"})", steps));
  const std::string q = Created(Body(a_, chain(p), steps));
  Exec("UPDATE invoice SET predecessor_invoice_id = '" + q + "' WHERE id = '" + p + "'");
  const std::string was = Invoices();
  EXPECT_EQ(Call("POST", "/v1/invoices", Body(a_, chain(p), steps)).brief(), kEndless);
  EXPECT_EQ(Call("PUT", "/v1/invoices/" + p, Body(a_, chain(q), steps)).brief(), kLoop);
  EXPECT_EQ(Call("POST", "/v1/invoices/" + p + "/issue").brief(), kLoop);
  EXPECT_EQ(Invoices(), was);
}

// A chain is walked over at most 1000 invoices: a new invoice after a
// predecessor whose chain holds exactly 1000 (the predecessor included)
// saves, one after a predecessor whose chain holds 1001 is refused and
// stores nothing. The chain behind the predecessor is written by SQL, as
// copies of its row.
TEST_F(ChainAccessAPI, AChainOfTheBoundSavesAndOneBeyondItIsRefused) {
  const std::string steps = R"(,"adjustments":[{"kind":"vat","sortOrder":0}])";
  auto chain = [](const std::string& predecessor) {
    return R"({"mode":"partial","predecessorInvoiceId":")" + predecessor + R"("})";
  };
  const std::string p = Created(Body(a_, R"({"mode":"partial"})", steps));
  // Copy k follows copy k - 1; the first has no predecessor, so the chain
  // from copy k holds k invoices.
  auto copy = [&](int k) { return "md5('" + p + "-" + std::to_string(k) + "')::uuid"; };
  Exec("INSERT INTO invoice SELECT (jsonb_populate_record(NULL::invoice, to_jsonb(i) || jsonb_build_object("
       "'id', md5('" + p + "-' || k)::uuid, 'document_id', NULL, 'predecessor_invoice_id', "
       "CASE WHEN k > 1 THEN md5('" + p + "-' || (k - 1))::uuid END))).* "
       "FROM invoice i, generate_series(1, 1000) k WHERE i.id = '" + p + "'");
  struct Case {
    int behind;  // the invoices of the chain from the predecessor
    std::string answer;
  };
  const Case cases[] = {{1000, "201"}, {1001, std::string(kEndless)}, {999, "201"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.behind);
    Exec("UPDATE invoice SET predecessor_invoice_id = " + copy(c.behind - 1) + " WHERE id = '" + p + "'");
    const std::string was = Invoices();
    Answer a = Call("POST", "/v1/invoices", Body(a_, chain(p), steps));
    EXPECT_EQ(a.brief(), c.answer);
    if (a.status == 400) {
      EXPECT_EQ(a.code(), "validation_failed");
      EXPECT_EQ(Invoices(), was);
    }
  }
}

// Two writers that would close a loop between them side by side (X after Y
// while Y after X): the second waits for the first and then finds its link.
// The first is held after its checks (the test holds the row of its party)
// until the second waits or has answered.
TEST_F(ChainAccessAPI, TwoWritersClosingALoopWaitForEachOther) {
  const std::string steps = R"(,"adjustments":[{"kind":"vat","sortOrder":0}])";
  auto chain = [](const std::string& predecessor) {
    return R"({"mode":"partial","predecessorInvoiceId":")" + predecessor + R"("})";
  };
  const std::string x = Created(Body(a_, R"({"mode":"partial"})", steps));
  const std::string y = Created(Body(a_, R"({"mode":"partial"})", steps));
  auto [first, second] = HeldBeside(
      x, [&] { return Call("PUT", "/v1/invoices/" + x, Body(a_, chain(y), steps)); },
      [&] { return Call("PUT", "/v1/invoices/" + y, Body(a_, chain(x), steps)); });
  EXPECT_EQ(first.brief(), "200");
  EXPECT_EQ(second.brief(), kLoop);
  EXPECT_EQ(Scalar("SELECT coalesce(x.predecessor_invoice_id::text, '-') || ' ' || "
                   "coalesce(y.predecessor_invoice_id::text, '-') FROM invoice x, invoice y WHERE x.id = '" + x +
                   "' AND y.id = '" + y + "'"),
            y + " -");
}

// A correction builds on no invoice that follows the one it corrects: its
// issue would make that invoice follow the correction. Refused when it is
// saved naming such an invoice, and when it is issued after its chain came
// to lead there; nothing changes, and the corrected invoice stays issued.
TEST_F(ChainAccessAPI, ACorrectionBuildsOnNoInvoiceAfterTheOneItCorrects) {
  const std::string steps = R"(,"adjustments":[{"kind":"vat","sortOrder":0}])";
  const std::string builds = "400 validation failed: a correction cannot build on the invoice it corrects";
  auto correcting = [](const std::string& corrected, const std::string& predecessor) {
    return R"({"mode":"partial","correctsInvoiceId":")" + corrected + R"(","predecessorInvoiceId":")" + predecessor +
           R"("})";
  };
  auto chain = [](const std::string& predecessor) {
    return R"({"mode":"partial","predecessorInvoiceId":")" + predecessor + R"("})";
  };
  // C issued, S an open partial invoice after it.
  const std::string c = Issued(Body(a_, R"({"mode":"partial"})"));
  const std::string s = Created(Body(a_, chain(c), steps));

  const std::string was = Invoices();
  EXPECT_EQ(Call("POST", "/v1/invoices", Body(a_, correcting(c, s), steps)).brief(), builds) << "saved after S";
  EXPECT_EQ(Invoices(), was);

  // R after T, an unrelated draft, which then comes to follow S.
  const std::string t = Created(Body(a_, R"({"mode":"partial"})", steps));
  const std::string r = Created(Body(a_, correcting(c, t), steps));
  ASSERT_EQ(Call("PUT", "/v1/invoices/" + t, Body(a_, chain(s), steps)).brief(), "200");
  const std::string before = Invoices();
  EXPECT_EQ(Call("POST", "/v1/invoices/" + r + "/issue").brief(), builds) << "issued after S";
  EXPECT_EQ(Invoices(), before);
  EXPECT_EQ(Scalar("SELECT status || ' ' || (SELECT predecessor_invoice_id::text FROM invoice WHERE id = '" + s +
                   "') FROM invoice WHERE id = '" + c + "'"),
            "issued " + c);
}

// A deleted contractor of the invoice's project is refused as one of
// another project is, on create and update; the refused writes leave it
// deleted and deletable again, and once restored it is named.
TEST_F(ChainAccessAPI, AnInvoiceNamesNoDeletedContractor) {
  ContractorsOn();
  if (HasFatalFailure()) return;
  const std::string contractor_body = R"({"projectId":")" + a_ + R"(","name":"Elektro Schule"})";
  Answer made = Call("POST", "/v1/contractors", contractor_body);
  ASSERT_EQ(made.status, 201) << made.detail();
  const std::string gone = Member(made.body, "id");
  made = Call("POST", "/v1/contractors", R"({"projectId":")" + a_ + R"(","name":"Maler Schule"})");
  ASSERT_EQ(made.status, 201) << made.detail();
  const std::string live = Member(made.body, "id");
  auto incoming = [&](const std::string& contractor_id) {
    return R"({"meta":{"language":"de","issueDate":"2025-03-01","direction":"incoming","projectId":")" + a_ +
           R"(","contractorId":")" + contractor_id + R"("},"party":{"recipient":{"companyId":")" + company_ +
           R"("}},"content":{"subject":"Elektro"},"terms":{},"billing":{},)"
           R"("lines":[{"sortOrder":0,"body":"Leitungen","amountCents":100,"vatBp":0}]})";
  };
  const std::string draft = Created(incoming(live));
  ASSERT_EQ(Call("DELETE", "/v1/contractors/" + gone).brief(), "204");

  const std::string wrong = "400 validation failed: meta.contractorId must name a contractor of the invoice's project";
  struct Case {
    const char* name;
    std::string method, path;
  };
  const Case cases[] = {
      {"create", "POST", "/v1/invoices"},
      {"update", "PUT", "/v1/invoices/" + draft},
  };
  for (const Case& c : cases) {
    const std::string was = Invoices();
    Answer a = Call(c.method, c.path, incoming(gone));
    EXPECT_EQ(a.brief(), wrong) << c.name;
    EXPECT_EQ(a.code(), "validation_failed") << c.name;
    EXPECT_EQ(Invoices(), was) << c.name;
  }
  EXPECT_EQ(Call("DELETE", "/v1/contractors/" + gone).brief(), "204");
  ASSERT_EQ(Call("PUT", "/v1/contractors/" + gone, contractor_body).brief(), "200");
  EXPECT_EQ(Call("PUT", "/v1/invoices/" + draft, incoming(gone)).brief(), "200");
}

// An invoice write that names a contractor and the contractor's deletion
// side by side: the write is held after its check (the test holds the row
// of its party) and the deletion waits for it, then counts it; no invoice
// names a deleted contractor.
TEST_F(ChainAccessAPI, AContractorsDeletionWaitsForAWriteNamingIt) {
  ContractorsOn();
  if (HasFatalFailure()) return;
  Answer made = Call("POST", "/v1/contractors", R"({"projectId":")" + a_ + R"(","name":"Fliesen"})");
  ASSERT_EQ(made.status, 201) << made.detail();
  const std::string contractor = Member(made.body, "id");
  auto incoming = [&](const std::optional<std::string>& contractor_id) {
    return R"({"meta":{"language":"de","issueDate":"2025-03-01","direction":"incoming","projectId":")" + a_ +
           (contractor_id ? R"(","contractorId":")" + *contractor_id : std::string()) +
           R"("},"party":{"recipient":{"companyId":")" + company_ +
           R"("}},"content":{"subject":"Fliesen"},"terms":{},"billing":{},)"
           R"("lines":[{"sortOrder":0,"body":"Bad","amountCents":100,"vatBp":0}]})";
  };
  const std::string draft = Created(incoming(std::nullopt));
  auto [naming, deletion] = HeldBeside(
      draft, [&] { return Call("PUT", "/v1/invoices/" + draft, incoming(contractor)); },
      [&] { return Call("DELETE", "/v1/contractors/" + contractor); });
  EXPECT_EQ(naming.brief(), "200");
  EXPECT_EQ(deletion.brief(), "409 contractor is referenced by incoming invoices or other records");
  EXPECT_EQ(Scalar("SELECT (k.deleted_at IS NULL)::text || ' ' || coalesce(i.contractor_id::text, '-') FROM "
                   "contractor k, invoice i WHERE k.id = '" + contractor + "' AND i.id = '" + draft + "'"),
            "true " + contractor);
}

// An invoice names only a live sub-project of its own project, when it is
// created and when it is rewritten, also into another project; a refused
// write stores nothing. A sub-project that invoices name keeps its project,
// as a contractor does: it is edited within it, and one no invoice names
// moves.
TEST_F(ChainAccessAPI, AnInvoiceNamesOnlyASubProjectOfItsOwnProject) {
  const std::string own = NewSubProject(a_, 1), foreign = NewSubProject(b_, 1), gone = NewSubProject(a_, 2);
  ASSERT_EQ(Call("DELETE", "/v1/sub-projects/" + gone).brief(), "204");
  auto body = [&](const std::string& project, const std::string& sub) {
    return R"({"meta":{"language":"de","issueDate":"2025-03-01","projectId":")" + project + R"(","subProjectId":")" +
           sub + R"("},"party":{"recipient":{"companyId":")" + company_ +
           R"("}},"content":{"subject":"Rohbau"},"terms":{},"billing":{},)"
           R"("lines":[{"sortOrder":0,"body":"Mauerwerk","amountCents":100,"vatBp":0}]})";
  };
  const std::string draft = Created(body(a_, own));
  const std::string wrong = "400 validation failed: meta.subProjectId must name a sub-project of the invoice's project";
  struct Case {
    const char* name;
    std::string method, path, body, answer;
  };
  const Case cases[] = {
      {"create with the project's sub-project", "POST", "/v1/invoices", body(a_, own), "201"},
      {"create with another project's sub-project", "POST", "/v1/invoices", body(a_, foreign), wrong},
      {"create with a deleted sub-project", "POST", "/v1/invoices", body(a_, gone), wrong},
      {"create with no sub-project that exists", "POST", "/v1/invoices", body(a_, ids::New()), wrong},
      {"update to another project's sub-project", "PUT", "/v1/invoices/" + draft, body(a_, foreign), wrong},
      {"update to a deleted sub-project", "PUT", "/v1/invoices/" + draft, body(a_, gone), wrong},
      {"update into the sub-project's project", "PUT", "/v1/invoices/" + draft, body(b_, foreign), "200"},
      {"update back with the project's sub-project", "PUT", "/v1/invoices/" + draft, body(a_, own), "200"},
      {"update into another project keeping the sub-project", "PUT", "/v1/invoices/" + draft, body(b_, own), wrong},
  };
  for (const Case& c : cases) {
    const std::string was = Invoices();
    Answer a = Call(c.method, c.path, c.body);
    EXPECT_EQ(a.brief(), c.answer) << c.name;
    if (a.status == 400) {
      EXPECT_EQ(a.code(), "validation_failed") << c.name;
      EXPECT_EQ(Invoices(), was) << c.name;
    }
  }
  EXPECT_EQ(Scalar("SELECT count(*) FROM invoice WHERE sub_project_id IN ('" + foreign + "', '" + gone + "')"), "0");

  auto sub_body = [](const std::string& project, int no) {
    return R"({"projectId":")" + project + R"(","subNo":)" + std::to_string(no) + "}";
  };
  const std::string stays = "400 validation failed: projectId cannot change while invoices name this sub-project";
  EXPECT_EQ(Call("PUT", "/v1/sub-projects/" + own, sub_body(b_, 7)).brief(), stays);
  EXPECT_EQ(Call("PUT", "/v1/sub-projects/" + own, sub_body(a_, 7)).brief(), "200");
  const std::string unnamed = NewSubProject(a_, 3);
  EXPECT_EQ(Call("PUT", "/v1/sub-projects/" + unnamed, sub_body(b_, 3)).brief(), "200");
  EXPECT_EQ(Scalar("SELECT string_agg(CASE WHEN project_id = '" + a_ + "' THEN 'A' ELSE 'B' END, ' ' ORDER BY "
                   "id = '" + own + "' DESC) FROM sub_project WHERE id IN ('" + own + "', '" + unnamed + "')"),
            "A B");

  // An invoice write that names a sub-project and the sub-project's move
  // side by side: the write is held after its check (the test holds the
  // row of its party) and the move waits for it, then finds the invoice.
  const std::string moving = NewSubProject(a_, 4);
  const std::string later = Created(body(a_, own));
  auto [naming, move] = HeldBeside(
      later, [&] { return Call("PUT", "/v1/invoices/" + later, body(a_, moving)); },
      [&] { return Call("PUT", "/v1/sub-projects/" + moving, sub_body(b_, 4)); });
  EXPECT_EQ(naming.brief(), "200");
  EXPECT_EQ(move.brief(), stays);
  EXPECT_EQ(Scalar("SELECT s.project_id = i.project_id FROM sub_project s, invoice i WHERE s.id = '" + moving +
                   "' AND i.id = '" + later + "'"),
            "t");
}

// A sub-project that a live invoice names is not deleted, so the draft that
// names it still saves; one that a contractor names keeps its project, as
// one that invoices name does. An invoice write naming the sub-project and
// its deletion side by side: the deletion waits for the write and counts it.
TEST_F(ChainAccessAPI, ASubProjectThatInvoicesOrContractorsNameStaysAndKeepsItsProject) {
  ContractorsOn();
  if (HasFatalFailure()) return;
  auto body = [&](const std::optional<std::string>& sub) {
    return R"({"meta":{"language":"de","issueDate":"2025-03-01","projectId":")" + a_ +
           (sub ? R"(","subProjectId":")" + *sub : std::string()) + R"("},"party":{"recipient":{"companyId":")" +
           company_ + R"("}},"content":{"subject":"Rohbau"},"terms":{},"billing":{},)"
           R"("lines":[{"sortOrder":0,"body":"Mauerwerk","amountCents":100,"vatBp":0}]})";
  };
  auto sub_body = [](const std::string& project, int no) {
    return R"({"projectId":")" + project + R"(","subNo":)" + std::to_string(no) + "}";
  };
  const std::string referenced = "409 sub-project is referenced by time entries or other records";
  auto live = [&](const std::string& sub) {
    return Scalar("SELECT (deleted_at IS NULL)::text FROM sub_project WHERE id = '" + sub + "'");
  };

  // Named by a draft: the delete is refused and the draft saves unchanged;
  // once the invoice is deleted the sub-project goes.
  const std::string named = NewSubProject(a_, 1);
  const std::string draft = Created(body(named));
  EXPECT_EQ(Call("DELETE", "/v1/sub-projects/" + named).brief(), referenced);
  EXPECT_EQ(live(named), "true");
  EXPECT_EQ(Call("PUT", "/v1/invoices/" + draft, body(named)).brief(), "200");
  Answer listed = Call("GET", "/v1/invoices?subProjectId=" + named);
  ASSERT_EQ(listed.status, 200) << listed.detail();
  EXPECT_EQ(listed.body.Get("total").as_int64(), 1);
  ASSERT_EQ(Call("DELETE", "/v1/invoices/" + draft).brief(), "204");
  EXPECT_EQ(Call("DELETE", "/v1/sub-projects/" + named).brief(), "204");

  // Named by a contractor of A: it stays in A (the same id in capitals is
  // no move), and moves once the contractor is deleted.
  const std::string kept = NewSubProject(a_, 2);
  Answer made = Call("POST", "/v1/contractors",
                     R"({"projectId":")" + a_ + R"(","subProjectId":")" + kept + R"(","name":"Elektro"})");
  ASSERT_EQ(made.status, 201) << made.detail();
  const std::string contractor = Member(made.body, "id");
  const std::string stays = "400 validation failed: projectId cannot change while contractors name this sub-project";
  const std::string was = Scalar("SELECT project_id::text || ' ' || sub_no FROM sub_project WHERE id = '" + kept + "'");
  Answer refused = Call("PUT", "/v1/sub-projects/" + kept, sub_body(b_, 2));
  EXPECT_EQ(refused.brief(), stays);
  EXPECT_EQ(refused.code(), "validation_failed");
  EXPECT_EQ(Scalar("SELECT project_id::text || ' ' || sub_no FROM sub_project WHERE id = '" + kept + "'"), was);
  std::string upper = a_;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  EXPECT_EQ(Call("PUT", "/v1/sub-projects/" + kept, sub_body(upper, 5)).brief(), "200");
  EXPECT_EQ(Call("DELETE", "/v1/contractors/" + contractor).brief(), "204");
  EXPECT_EQ(Call("PUT", "/v1/sub-projects/" + kept, sub_body(b_, 5)).brief(), "200");

  // A contractor that an invoice names is no move either with its project's
  // id in capitals.
  made = Call("POST", "/v1/contractors", R"({"projectId":")" + a_ + R"(","name":"Maler"})");
  ASSERT_EQ(made.status, 201) << made.detail();
  const std::string painter = Member(made.body, "id");
  Created(R"({"meta":{"language":"de","issueDate":"2025-03-01","direction":"incoming","projectId":")" + a_ +
          R"(","contractorId":")" + painter + R"("},"party":{"recipient":{"companyId":")" + company_ +
          R"("}},"content":{"subject":"Maler"},"terms":{},"billing":{},)"
          R"("lines":[{"sortOrder":0,"body":"Wände","amountCents":100,"vatBp":0}]})");
  EXPECT_EQ(Call("PUT", "/v1/contractors/" + painter, R"({"projectId":")" + upper + R"(","name":"Maler GmbH"})").brief(),
            "200");
  EXPECT_EQ(Call("PUT", "/v1/contractors/" + painter, R"({"projectId":")" + b_ + R"(","name":"Maler GmbH"})").brief(),
            "400 validation failed: projectId cannot change while invoices name this contractor");

  // The write naming the sub-project is held after its check (the test
  // holds the row of its party); the deletion waits for it, then counts it.
  const std::string racing = NewSubProject(a_, 3);
  const std::string later = Created(body(std::nullopt));
  auto [naming, deletion] = HeldBeside(
      later, [&] { return Call("PUT", "/v1/invoices/" + later, body(racing)); },
      [&] { return Call("DELETE", "/v1/sub-projects/" + racing); });
  EXPECT_EQ(naming.brief(), "200");
  EXPECT_EQ(deletion.brief(), referenced);
  EXPECT_EQ(Scalar("SELECT (s.deleted_at IS NULL)::text || ' ' || coalesce(i.sub_project_id::text, '-') FROM "
                   "sub_project s, invoice i WHERE s.id = '" + racing + "' AND i.id = '" + later + "'"),
            "true " + racing);
}

// Every operation that takes an id in a filter or its body refuses one that
// is no id (and names no record) with 400 naming the field, and stores
// nothing; natural keys that name a record still pass.
TEST_F(ChainAccessAPI, MalformedIdsInFiltersAndBodiesAreRefusedByField) {
  ContractorsOn();
  if (HasFatalFailure()) return;
  Answer made = Call("POST", "/v1/sub-projects", R"({"projectId":")" + a_ + R"(","subNo":1,"name":"Rohbau"})");
  ASSERT_EQ(made.status, 201) << made.detail();
  const std::string sub = Member(made.body, "id");
  const std::string invoice = Created(Body(a_, "{}"));
  auto invoice_body = [&](const std::string& meta) {
    return R"({"meta":{"language":"de","issueDate":"2025-03-01","projectId":")" + a_ + "\"" + meta +
           R"(},"party":{"recipient":{"companyId":")" + company_ +
           R"("}},"content":{"subject":"Rohbau"},"terms":{},"billing":{},)"
           R"("lines":[{"sortOrder":0,"body":"Mauerwerk","amountCents":100,"vatBp":0}]})";
  };
  struct Case {
    std::string method, path, body, want;
  };
  const Case cases[] = {
      {"GET", "/v1/invoices?contractorId=abc", "", "400 contractorId must be a valid UUID"},
      {"GET", "/v1/invoices?subProjectId=abc", "", "400 subProjectId must be a valid UUID"},
      {"GET", "/v1/invoices?projectId=abc", "", "400 projectId must be a valid UUID"},
      {"GET", "/v1/contractors?subProjectId=abc", "", "400 subProjectId must be a valid UUID"},
      {"GET", "/v1/contractors?companyId=abc", "", "400 companyId must be a valid UUID"},
      {"GET", "/v1/contacts?companyId=abc", "", "400 companyId must be a valid UUID"},
      {"PUT", "/v1/sub-projects/" + sub, R"({"projectId":"abc","subNo":1})", "400 projectId must be a valid UUID"},
      {"POST", "/v1/sub-projects", R"({"projectId":"abc","subNo":2})", "400 projectId must be a valid UUID"},
      {"POST", "/v1/contractors", R"({"projectId":")" + a_ + R"(","subProjectId":"abc","name":"X"})",
       "400 subProjectId must be a valid UUID"},
      {"POST", "/v1/invoices", invoice_body(R"(,"subProjectId":"abc")"), "400 meta.subProjectId must be a valid UUID"},
      {"PUT", "/v1/invoices/" + invoice, invoice_body(R"(,"contractorId":"abc","direction":"incoming")"),
       "400 meta.contractorId must be a valid UUID"},
      {"POST", "/v1/invoices",
       R"({"meta":{"language":"de","projectId":")" + a_ + R"("},"party":{"recipient":{"companyId":"abc"}},)"
       R"("content":{},"terms":{},"billing":{},"lines":[]})",
       "400 party.recipient.companyId must be a valid UUID"},
      // A natural key that names a record passes.
      {"GET", "/v1/contractors?subProjectId=Rohbau", "", "200"},
      {"PUT", "/v1/invoices/" + invoice, invoice_body(R"(,"subProjectId":"Rohbau")"), "200"},
  };
  for (const Case& c : cases) {
    const std::string invoices = Invoices();
    const std::string subs = Scalar("SELECT string_agg(id || ' ' || project_id || ' ' || sub_no, ',' ORDER BY id) "
                                    "FROM sub_project");
    const std::string contractors = Scalar("SELECT count(*) FROM contractor");
    Answer a = Call(c.method, c.path, c.body);
    EXPECT_EQ(a.brief(), c.want) << c.method << " " << c.path << " " << c.body;
    if (a.status == 400) {
      EXPECT_EQ(a.code(), "validation_failed") << c.path;
      EXPECT_EQ(Invoices(), invoices) << c.path;
      EXPECT_EQ(Scalar("SELECT string_agg(id || ' ' || project_id || ' ' || sub_no, ',' ORDER BY id) FROM sub_project"),
                subs)
          << c.path;
      EXPECT_EQ(Scalar("SELECT count(*) FROM contractor"), contractors) << c.path;
    }
  }
}

}  // namespace
}  // namespace daze::frame::test
