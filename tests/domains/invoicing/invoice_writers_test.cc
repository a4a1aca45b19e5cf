// Writers of one invoice side by side over HTTP: edits of a draft while it is
// issued, and the cancellation a correction's issue makes, as search sees it.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "../../frame/api.h"

namespace daze::frame::test {
namespace {

class InvoiceWriters : public APITest {
 protected:
  static std::string Str(const json::Value& v) { return std::string(v.string_or("")); }

  void SetUp() override {
    APITest::SetUp();
    if (HasFatalFailure()) return;
    InvoicingOn();
    if (HasFatalFailure()) return;
    project = NewProject("Halle");
    Answer c = Call("POST", "/v1/companies", R"({"addressee":{"name":"Kunde GmbH"}})");
    ASSERT_EQ(c.status, 201) << c.detail();
    company = Str(c.body.Get("id"));
  }

  // An outgoing invoice to the company with one line of `cents` at 20 %;
  // `billing` is the body's "billing" member.
  std::string Body(int64_t cents, const std::string& billing = "{}") const {
    return R"({"meta":{"language":"de","issueDate":"2025-03-01","projectId":")" + project +
           R"("},"party":{"recipient":{"companyId":")" + company +
           R"("}},"content":{"subject":"Rohbau"},"terms":{},"billing":)" + billing +
           R"(,"lines":[{"sortOrder":0,"body":"Mauerwerk","amountCents":)" + std::to_string(cents) +
           R"(,"vatBp":2000}]})";
  }
  std::string Created(const std::string& body) {
    Answer a = Call("POST", "/v1/invoices", body);
    EXPECT_EQ(a.status, 201) << a.detail();
    return Str(a.body.Get("id"));
  }
  Answer Issue(const std::string& id) { return Call("POST", "/v1/invoices/" + id + "/issue"); }
  std::string Document(const std::string& id) {
    return Scalar("SELECT document_id FROM invoice WHERE id = '" + id + "'");
  }

  std::string project;
  std::string company;
};

// Two editors rewrite a draft without pause while it is issued. Each edit
// either lands before the issue, and the issue freezes it, or comes after it
// and is refused as an edit of an issued document; nothing deadlocks.
TEST_F(InvoiceWriters, EditsOfADraftLandBeforeItsIssueOrAreRefusedAfterIt) {
  constexpr int kInvoices = 12;
  constexpr int kEditsEach = 40;  // the bound of each editor's edits
  for (int round = 0; round < kInvoices; ++round) {
    const std::string id = Created(Body(100));
    std::vector<std::pair<int64_t, Answer>> edits[2];
    std::atomic<int> editing{0};
    auto editor = [&](int k) {
      for (int i = 0; i < kEditsEach; ++i) {
        const int64_t cents = 1000 * (k + 1) + i + 1;
        edits[k].emplace_back(cents, Call("PUT", "/v1/invoices/" + id, Body(cents)));
        if (i == 0) ++editing;
        if (edits[k].back().second.status != 200) break;
      }
    };
    Answer issued;
    std::thread first(editor, 0), second(editor, 1);
    std::thread issuer([&] {
      while (editing.load() < 2) std::this_thread::yield();
      issued = Issue(id);
    });
    first.join();
    second.join();
    issuer.join();

    EXPECT_EQ(issued.brief(), "200") << "invoice " << round;
    if (issued.status != 200) continue;
    std::vector<int64_t> landed = {100};
    for (const auto& mine : edits) {
      for (size_t i = 0; i < mine.size(); ++i) {
        const Answer& a = mine[i].second;
        if (a.status == 200) {
          landed.push_back(mine[i].first);
          continue;
        }
        // Only the last edit of an editor may be refused, and only as one
        // that came after the issue.
        EXPECT_EQ(i + 1, mine.size()) << "invoice " << round;
        EXPECT_EQ(a.brief(), "409 document is immutable") << "invoice " << round;
      }
    }

    // The stored line, the snapshot's line and amounts, the stored totals and
    // the issued totals and VAT base are one amount, that of an edit that
    // was answered 200 (or the first version).
    const std::string figures = Scalar(
        "SELECT concat_ws(' ', "
        "(SELECT sum(amount_cents) FROM invoice_line WHERE invoice_id = i.id), "
        "(SELECT sum((l->>'amountCents')::bigint) FROM issued_document_snapshot s, "
        "  jsonb_array_elements(s.snapshot_json->'lines') l WHERE s.document_id = i.document_id), "
        "(SELECT s.snapshot_json->'amounts'->>'lineExtensionCents' FROM issued_document_snapshot s "
        "  WHERE s.document_id = i.document_id), "
        "(SELECT items_total_cents FROM invoice_totals WHERE invoice_id = i.id), "
        "(SELECT line_extension_cents FROM invoice_issued_totals WHERE invoice_id = i.id), "
        "(SELECT sum(base_cents) FROM invoice_issued_tax WHERE invoice_id = i.id)) "
        "FROM invoice i WHERE i.id = '" + id + "'");
    const std::string stored = Scalar("SELECT sum(amount_cents) FROM invoice_line WHERE invoice_id = '" + id + "'");
    EXPECT_EQ(figures, stored + " " + stored + " " + stored + " " + stored + " " + stored + " " + stored)
        << "invoice " << round;
    EXPECT_NE(std::find(landed.begin(), landed.end(), std::stoll(stored)), landed.end())
        << "invoice " << round << " stores " << stored;
  }
}

// Issuing a correction cancels the invoice it corrects, and its search entry
// says so: a search for the state finds the corrected invoice, not the
// correction.
TEST_F(InvoiceWriters, AnIssuedCorrectionLeavesTheCorrectedInvoiceCanceledInSearch) {
  const std::string corrected = Created(Body(10000));
  ASSERT_EQ(Issue(corrected).brief(), "200");
  const std::string correction = Created(Body(9000, R"({"correctsInvoiceId":")" + corrected + R"("})"));
  ASSERT_EQ(Issue(correction).brief(), "200");
  ASSERT_EQ(Str(Call("GET", "/v1/invoices/" + corrected).body.Get("status")), "canceled");

  Answer found = Call("GET", "/v1/search?q=canceled");
  ASSERT_EQ(found.status, 200) << found.brief();
  std::vector<std::pair<std::string, std::string>> invoices;  // document, status
  for (const json::Value& h : *found.body.Get("items").as_array()) {
    if (Str(h.Get("docType")) == "invoice") invoices.emplace_back(Str(h.Get("entityId")), Str(h.Get("status")));
  }
  EXPECT_EQ(invoices, (std::vector<std::pair<std::string, std::string>>{{Document(corrected), "canceled"}}));
}

}  // namespace
}  // namespace daze::frame::test
