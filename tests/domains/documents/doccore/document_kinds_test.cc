// The facts each registered document kind gives the readers that ask about a
// kind (access, search, collaboration rooms, mail, printing), the print record
// its letter parts make, and the registration of the list of kinds: refused
// whole where a kind lacks what it needs, once only.
#include "domains/documents/doccore/document_kinds.h"

#include <gtest/gtest.h>

#include <variant>

#include "domains/invoicing/invoicestore/invoice_kind.h"
#include "domains/protocols/protocolstore/protocol_kind.h"
#include "testlib/kinds.h"

namespace daze::doccore {
namespace {

using readers = kindFacts::figuresReaders;
using recipients = kindFacts::mailRecipients;

class DocumentKinds : public ::testing::Test {
 protected:
  void SetUp() override { testkinds::Register(); }
};

TEST_F(DocumentKinds, FactsOfTheTwoKinds) {
  ASSERT_EQ(findDocumentKind("invoice"), &invoicestore::InvoiceKind());
  ASSERT_EQ(findDocumentKind("protocol"), &protocolstore::ProtocolKind());
  struct Case {
    const char* type;
    bool financial;
    const char* capability;
    readers figures;
    const char* purpose;
    recipients mail;
    const char* member;
  };
  const Case cases[] = {
      {"invoice", true, "documents", readers::FinanceOrProjectManager, "rechnung", recipients::Party, ""},
      {"protocol", false, "protocol", readers::Everyone, "protokoll", recipients::Audiences, "protocol"},
  };
  for (const Case& c : cases) {
    const kindFacts& f = findDocumentKind(c.type)->Facts();
    EXPECT_EQ(f.Financial, c.financial) << c.type;
    EXPECT_EQ(f.Capability, c.capability) << c.type;
    EXPECT_EQ(f.FiguresReaders, c.figures) << c.type;
    EXPECT_TRUE(f.Searchable) << c.type;
    EXPECT_EQ(f.MailPurpose, c.purpose) << c.type;
    EXPECT_EQ(f.MailRecipients, c.mail) << c.type;
    EXPECT_EQ(f.SnapshotMember, c.member) << c.type;
    EXPECT_EQ(f.ExtensionMissing.empty(), f.SnapshotMember.empty()) << c.type;
  }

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

// A kind with the given facts and no print of its own.
class factsOnly final : public documentKind {
 public:
  explicit factsOnly(kindFacts f) : documentKind(std::move(f)) {}
  Result<Printable> LivePrintable(const Context&, const dbx::Handle&, const docbase::sql::GetDocumentOwnerRow&,
                                  SysTime) const override {
    return Error::New("no print");
  }
  Error IssuedFacts(const Context&, const dbx::Handle&, const issuedSource&, letterFacts*,
                    issuedKindFacts*) const override {
    return Error::New("no print");
  }
};

// A list is checked whole before anything is registered: the first kind
// that lacks what it needs, or a type given twice, refuses it with its name.
TEST(DocumentKindRegistry, AListMissingWhatItNeedsIsRefusedWhole) {
  const factsOnly offer({.Type = "lifetest.offer"});
  const factsOnly untyped({});
  const factsOnly twin({.Type = "lifetest.offer", .Capability = "protocol"});
  const factsOnly no_capability({.Type = "lifetest.nocap", .Capability = ""});
  const factsOnly no_purpose({.Type = "lifetest.nopurpose", .MailPurpose = ""});
  const factsOnly member_alone({.Type = "lifetest.member", .SnapshotMember = "member"});
  const factsOnly conflict_alone({.Type = "lifetest.conflict", .ExtensionMissing = "re-issue it"});
  struct Case {
    std::vector<const documentKind*> kinds;
    std::string want;
  };
  const Case cases[] = {
      {{&offer, nullptr}, "document kinds: entry 1 is no kind"},
      {{&untyped}, "document kinds: entry 0 has no type"},
      {{&offer, &twin}, "document kinds: type \"lifetest.offer\" registered twice"},
      {{&no_capability}, "document kind \"lifetest.nocap\" has no capability"},
      {{&offer, &no_purpose}, "document kind \"lifetest.nopurpose\" has no mail purpose"},
      {{&member_alone},
       "document kind \"lifetest.member\": a snapshot member and the conflict for a snapshot without it go together"},
      {{&conflict_alone},
       "document kind \"lifetest.conflict\": a snapshot member and the conflict for a snapshot without it go together"},
  };
  for (const Case& c : cases) {
    Error err = RegisterKinds(c.kinds);
    EXPECT_EQ(err ? err.message() : "ok", c.want);
    // Nothing of a refused list is registered.
    for (const documentKind* k : c.kinds) {
      if (k != nullptr && !k->Facts().Type.empty()) {
        EXPECT_EQ(findDocumentKind(k->Facts().Type), nullptr) << c.want;
      }
    }
  }
}

// The table is filled once: the same list again changes nothing, any other
// list is refused and the table stays as it was.
TEST(DocumentKindRegistry, TheTableIsRegisteredOnce) {
  testkinds::Register();
  const std::vector<const documentKind*> before = documentKinds();
  ASSERT_EQ(before.size(), 2u);

  EXPECT_FALSE(RegisterKinds({&invoicestore::InvoiceKind(), &protocolstore::ProtocolKind()}));
  const factsOnly offer({.Type = "lifetest.offer"});
  for (const std::vector<const documentKind*>& other :
       {std::vector<const documentKind*>{&protocolstore::ProtocolKind(), &invoicestore::InvoiceKind()},
        std::vector<const documentKind*>{&invoicestore::InvoiceKind()},
        std::vector<const documentKind*>{&invoicestore::InvoiceKind(), &protocolstore::ProtocolKind(), &offer}}) {
    Error err = RegisterKinds(other);
    EXPECT_EQ(err ? err.message() : "ok", "document kinds: registered already with another list");
  }
  EXPECT_EQ(documentKinds(), before);
  EXPECT_EQ(findDocumentKind("lifetest.offer"), nullptr);
}

}  // namespace
}  // namespace daze::doccore
