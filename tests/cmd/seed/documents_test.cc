// Invoices and the bank statement against a real server, and the filler
// text they carry.
#include <gtest/gtest.h>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "cmd/seed/documents.h"
#include "cmd/seed/prose.h"
#include "target.h"
#include "testlib/scriptserver/scriptserver.h"

namespace daze::seed {
namespace {

using namespace std::chrono;

const Date kInvoiceAnchor = Ymd(2026, 3, 18);

// Bodies are drawn at random, so 59 seeds are tried and three flags record that ordered lists,
// bullet lists and bold leads all turned up. Without the flags the checks inside the branches
// could pass by not running.
TEST(Prose, ListsProseAndSentences) {
  bool saw_ordered = false, saw_bullet = false, saw_lead = false;
  for (uint64_t seed = 1; seed < 60; ++seed) {
    Rng rng(seed);
    for (const json::Value& b : LoremListBody(rng)) {
      // A block without a name is a plain paragraph between the lists. It ends in a full stop,
      // whereas list entries must not.
      if (!b.Contains("name")) {
        const std::string t(b["text"].At(0)["text"].string_or(""));
        EXPECT_TRUE(t.ends_with(".")) << t;
        continue;
      }
      const bool ordered = b["name"] == json::Value("nuv:ordered-list");
      (ordered ? saw_ordered : saw_bullet) = true;
      const json::Array& entries = *b["children"].as_array();
      EXPECT_GE(entries.size(), 3u);
      EXPECT_LE(entries.size(), 9u);
      for (size_t i = 0; i < entries.size(); ++i) {
        // The list marker is text of its own, the first run of each entry: "1. ", "2. " and so on,
        // or the bullet. The entry's words follow in the second run.
        const json::Value& marker = entries[i]["text"].At(0);
        EXPECT_EQ(marker["text"], json::Value(ordered ? std::to_string(i + 1) + ". " : std::string("• ")));
        EXPECT_EQ(marker["bold"], json::Value(true));
        EXPECT_FALSE(std::string(entries[i]["text"].At(1)["text"].string_or("")).ends_with("."));
      }
    }
    Rng prose(seed);
    for (const json::Value& b : LoremProseBody(prose)) {
      const json::Array& runs = *b["text"].as_array();
      if (runs.size() == 2) {
        saw_lead = true;
        EXPECT_TRUE(std::string(runs[0]["text"].string_or("")).ends_with(": "));
        EXPECT_EQ(runs[0]["bold"], json::Value(true));
      }
      // The paragraph is the last run whether or not a lead precedes it. An empty one fails both
      // checks, since para[0] is then the terminating zero.
      const std::string para(runs.back()["text"].string_or(""));
      EXPECT_TRUE(para.ends_with(".")) << para;
      EXPECT_TRUE(para[0] >= 'A' && para[0] <= 'Z') << para;
    }
  }
  EXPECT_TRUE(saw_ordered);
  EXPECT_TRUE(saw_bullet);
  EXPECT_TRUE(saw_lead);
}

TEST(Prose, BlankDocumentTextsAddNoBlockAndOthersGoUntrimmed) {
  scriptserver::Server srv([](const scriptserver::Request&) { return scriptserver::Reply{.status = 201, .body = "{}"}; });
  ApiClient c(srv.URL());
  // Four texts go in and two requests come out: the empty one and the one of blanks are skipped.
  // Blankness decides only whether a text is sent; the blanks around " Wir danken. " reach the
  // server.
  ASSERT_FALSE(SeedDocumentContentBlocks(Context::Background(), c, "d1", {"", "  \t", " Wir danken. ", "x"}));
  const auto reqs = srv.Requests();
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[0].target, "/v1/documents/d1/blocks");
  EXPECT_EQ(reqs[0].body, R"({"block":{"kind":"text","text":[{"text":" Wir danken. "}]}})");
  EXPECT_EQ(reqs[1].body, R"({"block":{"kind":"text","text":[{"text":"x"}]}})");
}

TEST_F(SeedTarget, WithoutIssuedInvoicesTheStatementHoldsTheFourStandingTransactions) {
  ApiClient c(url_);
  Generator g(c, 6, kInvoiceAnchor, nullptr, *ConfigForScale("small"));
  // The documents step is left out, so no invoice payments come first and the standing
  // transactions take the numbers from SEED-0001 on.
  Error err = RunNamedSteps(g, {"org config", "organization settings", "bank transactions"});
  ASSERT_FALSE(err) << err.message();
  EXPECT_EQ(g.state.counts.bank_transactions, 4);
  EXPECT_EQ(Scalar("SELECT string_agg(bank_tx_id || ':' || amount_cents, ',' ORDER BY bank_tx_id) FROM bank_transaction"),
            "SEED-0001:-95000,SEED-0002:-8734,SEED-0003:-25620,SEED-0004:4213");
}

TEST_F(SeedTarget, InvoicesAreCreatedIssuedAndPaidAsPlanned) {
  ApiClient c(url_);
  Generator g(c, 6, kInvoiceAnchor, nullptr, *ConfigForScale("small"));
  Error err = RunNamedSteps(g, {"org config", "lookups", "organization settings", "mail", "number ranges",
                                "companies", "employees", "projects", "project participants", "document templates",
                                "contractors", "documents", "bank transactions"});
  ASSERT_FALSE(err) << err.message();
  const State& st = g.state;
  EXPECT_EQ(st.counts.invoices, static_cast<int64_t>(st.documents.size()));
  EXPECT_EQ(st.counts.documents, st.counts.invoices);

  // Project 0: a partial invoice issued 90 days back, then an open one
  // without issue or due date.
  std::vector<const Document*> first;
  for (const Document& d : st.documents) {
    // Incoming invoices can belong to the project too, and would upset the count of two.
    if (d.project_id == st.projects[0].id && d.direction != "incoming") first.push_back(&d);
  }
  ASSERT_EQ(first.size(), 2u);
  EXPECT_EQ(first[0]->status, "issued");
  EXPECT_EQ(first[1]->status, "open");
  RawJSON d0, d1;
  ASSERT_FALSE(c.Get(Context::Background(), "/v1/invoices/" + first[0]->id, &d0));
  ASSERT_FALSE(c.Get(Context::Background(), "/v1/invoices/" + first[1]->id, &d1));
  // 90 days before 2026-03-18 is 2025-12-18.
  EXPECT_EQ(d0.value["meta"]["issueDate"], json::Value(DayText(kInvoiceAnchor - days(90))));
  EXPECT_EQ(d0.value["billing"]["mode"], json::Value("partial")) << json::Encode(d0.value["billing"]).value();
  EXPECT_TRUE(d1.value["meta"]["issueDate"].is_null());
  EXPECT_TRUE(d1.value["terms"]["dueDate"].is_null());

  // Incoming: supplier numbers by sequence, the third one paid.
  ASSERT_GE(g.incoming_seq, 3);
  RawJSON incoming;
  // One page of at most 200 rows is read, so the scale must stay small enough for the wanted
  // invoice to be on it.
  ASSERT_FALSE(c.Get(Context::Background(), "/v1/invoices?limit=200", &incoming));
  int found = 0;
  for (const json::Value& row : *incoming.value["items"].as_array()) {
    const std::string supplier(row["meta"]["supplierNumber"].string_or(""));
    if (!supplier.ends_with("-0403")) continue;
    ++found;
    EXPECT_TRUE(supplier.starts_with("AR-20")) << supplier;
  }
  EXPECT_EQ(found, 1);
  // Whole-number division: with 3 to 5 incoming invoices one is paid, with 6 to 8 two.
  EXPECT_EQ(Scalar("SELECT count(*) FROM invoice_payment"), std::to_string(g.incoming_seq / 3));

  // Every invoice's amounts are those of its lines.
  for (const Document& d : st.documents) {
    Document full;
    ASSERT_FALSE(c.Get(Context::Background(), "/v1/invoices/" + d.id, &full));
    // The totals are worked out anew from the lines, discount and skonto the server returned, then
    // compared with the amounts it returned. The seven values must stand in the order
    // ComputeTotals uses. The parentheses around the array keep the macro from splitting it at its
    // commas.
    auto totals = ComputeTotals(full.items, full.discount_bp, full.skonto_bp);
    ASSERT_TRUE(totals.ok()) << totals.error().message();
    EXPECT_EQ(*totals, (std::array<int64_t, 7>{full.items_total_cents, full.discount_cents, full.net_cents,
                                               full.vat_cents, full.gross_cents, full.skonto_cents,
                                               full.payable_cents}))
        << d.id;
    EXPECT_GT(full.payable_cents, 0);
  }
  for (const Document& d : st.issued_documents) EXPECT_TRUE(d.doc_no && !d.doc_no->empty());
  EXPECT_EQ(st.keys.document_numbers.size(), st.issued_documents.size());

  // The statement: payments of qualifying issued outgoing invoices, at most
  // six, then the four standing transactions; every third invoice unpaid,
  // the ones at 1, 4, 7 … paid half.
  std::vector<std::string> want_texts;
  for (size_t i = 0; i < st.issued_documents.size() && want_texts.size() < 6; ++i) {
    // The index runs over all issued documents, including those passed over, so the pattern of
    // three does not restart after an incoming one. If all qualify, the six payments come from
    // indexes 0, 1, 3, 4, 6 and 7.
    const Document& d = st.issued_documents[i];
    if (d.direction == "incoming" || d.status != "issued" || i % 3 == 2) continue;
    want_texts.push_back((i % 3 == 1 ? "Teilzahlung " : "Zahlung Rechnung ") + *d.doc_no);
  }
  const int64_t n = static_cast<int64_t>(want_texts.size()) + 4;
  EXPECT_EQ(st.counts.bank_transactions, n);
  EXPECT_EQ(Scalar("SELECT count(*) FROM bank_transaction"), std::to_string(n));
  // Ids are padded to four digits, so comparing them as text follows their numbers. With six
  // payments the bound is SEED-0006 and the last standing transaction is SEED-0010. Without
  // payments the bound SEED-0000 matches no row.
  EXPECT_EQ(Scalar("SELECT string_agg(remittance_text, '|' ORDER BY bank_tx_id) FROM bank_transaction "
                   "WHERE bank_tx_id <= 'SEED-" + fmt::format("{:04d}", want_texts.size()) + "'"),
            want_texts.empty() ? "" : fmt::format("{}", fmt::join(want_texts, "|")));
  EXPECT_EQ(Scalar("SELECT remittance_text FROM bank_transaction WHERE bank_tx_id = 'SEED-" +
                   fmt::format("{:04d}", n) + "'"),
            "Gutschrift Polizze 44-812");

  // A repeated ingest is answered as duplicates: the run ends, the counter
  // does not grow.
  err = RunNamedSteps(g, {"bank transactions"});
  ASSERT_TRUE(err);
  EXPECT_EQ(err.message(), fmt::format("bank transactions: bank ingest accepted 0 of {} transactions", n));
  EXPECT_EQ(g.state.counts.bank_transactions, n);
}

}  // namespace
}  // namespace daze::seed
