// Tests of documents: the publish reason and a contact's display name, and on a
// real database reads by id, content updates and a stored recipient resolved.
#include <gtest/gtest.h>

#include "base/errors/errors.h"
#include "data/dbx/tx.h"
#include "domains/documents/docbase/document.h"
#include "domains/documents/docbase/writes.h"
#include "domains/documents/doccore/document.h"
#include "fixture.h"

namespace daze::doccore {
namespace {

using docbase::resolvedRecipient;

TEST(Documents, PublishReason) {
  struct Case {
    const char* doc_type;
    int64_t revision;
    std::optional<std::string> reason;
    const char* want;  // the reason, or "error: ..."
  };
  const Case cases[] = {
      {"invoice", 0, std::nullopt, ""},
      {"protocol", 0, " first ", "first"},
      {"invoice", 1, "typo in the address", "error: immutable document"},
      {"unknown", 1, "r", "error: immutable document"},
      {"protocol", 2, "   ", "error: validation failed: publishing a correction requires a reason"},
      {"protocol", 1, std::nullopt, "error: validation failed: publishing a correction requires a reason"},
      {"protocol", 2, " r ", "r"},
  };
  for (const Case& c : cases) {
    docbase::sql::Document d;
    d.DocType = c.doc_type;
    d.Revision = c.revision;
    d.CorrectionReason = c.reason;
    Result<std::string> got = publishReason(d);
    EXPECT_EQ(got.ok() ? *got : "error: " + got.error().message(), c.want) << c.doc_type << " " << c.revision;
    if (!got.ok()) {
      EXPECT_TRUE(Is(got.error(), errors::ErrImmutableDocument) || Is(got.error(), errors::ErrValidation));
    }
  }
}

TEST(Documents, ContactDisplayName) {
  partyrecords::sql::ContactView c;
  c.Title = " Dr. ";
  c.FirstName = " Anna";
  c.MiddleName = "Maria";
  c.LastName = "Berger ";
  EXPECT_EQ(contactDisplayName(c), "Dr. Anna Berger");
  c.Title = std::nullopt;
  c.FirstName = "";
  EXPECT_EQ(contactDisplayName(c), "Berger");
  c.LastName = " ";
  EXPECT_EQ(contactDisplayName(c), "");
}

class DocumentsDB : public ServiceDB {};

TEST_F(DocumentsDB, DocumentsByID) {
  const std::string a = NewDocument("invoice");
  const std::string b = NewDocument("protocol");

  auto got = documentsByID(ctx_, q(), {b, ids::New(), a});
  ASSERT_TRUE(got.ok()) << got.error().message();
  ASSERT_EQ(got->size(), 2u);
  EXPECT_EQ(got->at(a).DocType, "invoice");
  EXPECT_EQ(got->at(b).DocType, "protocol");

  // An empty list asks nothing: a query object on an ended transaction
  // would fail any statement.
  auto tx = Begin();
  ASSERT_TRUE(tx);
  ASSERT_FALSE(tx->Commit(ctx_));
  const dbx::Handle ended = dbx::Handle(*tx);
  ASSERT_FALSE(documentsByID(ctx_, ended, {a}).ok());
  auto none = documentsByID(ctx_, ended, {});
  ASSERT_TRUE(none.ok()) << none.error().message();
  EXPECT_TRUE(none->empty());
}

TEST_F(DocumentsDB, UpdateDocumentContent) {
  const std::string employee = NewEmployee("Huber");
  const std::string id = NewDocument("invoice");
  Error err = updateDocumentContent(WithEmployee(employee), q(), id, At(9), "en", "Offer", std::nullopt, true);
  ASSERT_FALSE(err) << err.message();
  docbase::sql::Document d = Doc(id);
  EXPECT_EQ(d.Language, "en");
  EXPECT_EQ(d.Subject, "Offer");
  EXPECT_EQ(d.SubjectExtra, std::nullopt);
  EXPECT_TRUE(d.SubjectExtraEnabled);
  EXPECT_EQ(d.UpdatedAt, At(9));
  EXPECT_EQ(d.UpdatedByID, employee);
  // A missing row is no error.
  EXPECT_FALSE(updateDocumentContent(ctx_, q(), ids::New(), At(9), "de", std::nullopt, std::nullopt, false));
}

TEST_F(DocumentsDB, ResolveStoredRecipient) {
  const std::string company = NewCompany();
  const std::string gone = NewCompany();
  const std::string person = NewContact(company, "Dr.", " Anna", "Berger");
  const std::string nameless = NewContact(company, std::nullopt, " ", "");
  const std::string orphan = NewContact(std::nullopt, std::nullopt, "Otto", "Ohne");
  const std::string of_gone = NewContact(gone, std::nullopt, "Gerda", "Weg");
  DeleteCompany(gone);

  const resolvedRecipient from_company{
      .CompanyID = company,
      .Name = "Bau GmbH",
      .Attention = "Frau Huber",
      .Street = "Ring 1",
      .PostalCode = "1010",
      .City = "Wien",
      .Country = "Österreich",
      .VatID = "ATU12345678",
  };
  resolvedRecipient from_person = from_company;
  from_person.ContactID = person;
  from_person.Attention = "Dr. Anna Berger";
  resolvedRecipient from_nameless = from_company;
  from_nameless.ContactID = nameless;
  from_nameless.Attention = std::nullopt;

  struct Case {
    const char* name;
    std::optional<std::string> company, contact;
    std::optional<resolvedRecipient> want;
    const char* error = "";
  };
  const Case cases[] = {
      {"nothing", std::nullopt, std::nullopt, resolvedRecipient{}},
      {"company", company, std::nullopt, from_company},
      {"contact wins over the company", gone, person, from_person},
      {"contact without any name", std::nullopt, nameless, from_nameless},
      {"contact of a deleted company", std::nullopt, of_gone, std::nullopt,
       "validation failed: recipient contact company reference does not exist"},
      {"contact without company", std::nullopt, orphan, std::nullopt,
       "validation failed: recipient contact company reference does not exist"},
      {"unknown contact", company, ids::New(), std::nullopt,
       "validation failed: recipient contact reference does not exist"},
      {"contact id that is no UUID", std::nullopt, std::string("x"), std::nullopt,
       "validation failed: recipient contact reference does not exist"},
      {"deleted company", gone, std::nullopt, std::nullopt,
       "validation failed: recipient company reference does not exist"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each in its own transaction, as the services call it.
    Result<resolvedRecipient> got = dbx::InTx(
        ctx_, *pool_, {.name = "test"}, [&](const dbx::Handle& tq, searchindex::Indexer&) -> Result<resolvedRecipient> {
          return resolveStoredRecipient(ctx_, tq, c.company, c.contact);
        });
    if (c.want) {
      ASSERT_TRUE(got.ok()) << got.error().message();
      EXPECT_EQ(*got, *c.want);
    } else {
      ASSERT_FALSE(got.ok());
      EXPECT_EQ(got.error().message(), c.error);
      EXPECT_TRUE(Is(got.error(), errors::ErrValidation));
    }
  }
}

}  // namespace
}  // namespace daze::doccore
