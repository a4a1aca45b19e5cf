// The facts each registered document kind gives the readers that ask about a
// kind (access, search, collaboration rooms, printing), and the print record
// its letter parts make.
#include "domains/documents/doccore/document_kinds.h"

#include <gtest/gtest.h>

#include <variant>

#include "domains/invoicing/invoicestore/invoice_kind.h"
#include "domains/protocols/protocoldoc/kind.h"

namespace daze::doccore {
namespace {

using readers = registeredKind::figuresReaders;

class DocumentKinds : public ::testing::Test {
 protected:
  void SetUp() override {
    invoicestore::RegisterInvoiceKind();
    protocoldoc::RegisterProtocolKind();
  }
};

TEST_F(DocumentKinds, FactsOfTheTwoKinds) {
  const registeredKind* inv = findDocumentKind("invoice");
  const registeredKind* prot = findDocumentKind("protocol");
  ASSERT_NE(inv, nullptr);
  ASSERT_NE(prot, nullptr);

  EXPECT_TRUE(inv->Financial);
  EXPECT_EQ(inv->Capability, "documents");
  EXPECT_EQ(inv->FiguresReaders, readers::FinanceOrProjectManager);
  EXPECT_TRUE(inv->Searchable);

  EXPECT_FALSE(prot->Financial);
  EXPECT_EQ(prot->Capability, "protocol");
  EXPECT_EQ(prot->FiguresReaders, readers::Everyone);
  EXPECT_TRUE(prot->Searchable);

  for (const char* type : {"Invoice", "", "worktime", "protocol "}) EXPECT_EQ(findDocumentKind(type), nullptr) << type;
}

TEST_F(DocumentKinds, LetterPartsMakeTheKindsRecord) {
  letterFacts invoice{.Kind = "invoice"};
  invoice.Doc.Subject = {.V = "Baubesprechung"};
  invoice.Totals.Totals.Steps.push_back({});
  invoice.Totals.VatNotes.push_back({.V = "Reverse Charge"});
  std::optional<PrintRecord> r = invoice.value();
  ASSERT_TRUE(r.has_value());
  const auto* inv = std::get_if<builtins::Invoice>(&*r);
  ASSERT_NE(inv, nullptr);
  EXPECT_EQ(inv->Doc.Subject.V, "Baubesprechung");
  EXPECT_EQ(inv->Totals.Steps.size(), 1u);
  ASSERT_EQ(inv->VatNotes.size(), 1u);
  EXPECT_EQ(inv->VatNotes[0].V, "Reverse Charge");

  // A protocol's subject that only repeats its series is left out.
  letterFacts protocol{.Kind = "protocol"};
  protocol.Doc.Subject = {.V = " Baubesprechung "};
  protocol.Protocol.Series = {.V = "Baubesprechung"};
  r = protocol.value();
  ASSERT_TRUE(r.has_value());
  const auto* prot = std::get_if<builtins::Protocol>(&*r);
  ASSERT_NE(prot, nullptr);
  EXPECT_EQ(prot->Doc.Subject.V, "");

  EXPECT_FALSE(letterFacts{.Kind = "worktime"}.value().has_value());
}

}  // namespace
}  // namespace daze::doccore
