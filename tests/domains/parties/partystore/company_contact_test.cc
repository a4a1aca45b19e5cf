// Tests of the company and contact statements on a real database: optimistic updates
// to the microsecond, deleted rows never written again, lists, counts, photo crops.
#include <algorithm>

#include "directory/carddav/sql/queries.h"
#include "parties.h"

namespace daze::querytest {
namespace {

using CompanyTest = PartiesTest;
using ContactTest = PartiesTest;

// The token of an optimistic update is the UpdatedAt value read from the row. The update applies
// only while the row still holds exactly that time, and it sets a new one, so each token is good
// for one successful write.
TEST_F(CompanyTest, OptimisticUpdateIsExactToTheMicrosecond) {
  // 123456 is no multiple of 1000, so a time cut to milliseconds on its way through the database
  // would come back different and fail the comparison below.
  std::string id = NewCompany("Bau GmbH", std::nullopt, At(10, 123456));
  auto loaded = partyRecordQ().GetCompany(ctx_, id);
  ASSERT_TRUE(loaded.ok()) << loaded.error().message();
  ASSERT_EQ(loaded->UpdatedAt, At(10, 123456));

  // Both directions are tried because an ordering test in place of equality would let one of them
  // through: "stored <= expected" accepts the token one microsecond late, "stored >= expected" the
  // one a microsecond early.
  for (auto off : {std::chrono::microseconds(1), std::chrono::microseconds(-1)}) {
    auto stale = partyQ().UpdateCompanyExpected(ctx_, {.AddresseeID = loaded->AddresseeID,
                                                       .Profession = "changed",
                                                       .UpdatedAt = At(20),
                                                       .ID = id,
                                                       .ExpectedUpdatedAt = loaded->UpdatedAt + off});
    EXPECT_EQ(stale.error(), ErrNoRows);
  }
  // Reading the row again shows that the refused updates wrote nothing, beyond merely reporting
  // ErrNoRows.
  EXPECT_EQ(partyRecordQ().GetCompany(ctx_, id).value().Profession, std::nullopt);

  auto ok = partyQ().UpdateCompanyExpected(ctx_, {.AddresseeID = loaded->AddresseeID,
                                                  .Profession = "Zimmerei",
                                                  .LegalNameKey = "bau",
                                                  .UpdatedAt = At(20),
                                                  .ID = id,
                                                  .ExpectedUpdatedAt = loaded->UpdatedAt});
  ASSERT_TRUE(ok.ok()) << ok.error().message();
  EXPECT_EQ(*ok, id);
  auto after = partyRecordQ().GetCompany(ctx_, id);
  EXPECT_EQ(after->Profession, "Zimmerei");
  EXPECT_EQ(after->UpdatedAt, At(20));
  // The old token is stale now.
  auto again = partyQ().UpdateCompanyExpected(
      ctx_,
      {.AddresseeID = loaded->AddresseeID, .UpdatedAt = At(30), .ID = id, .ExpectedUpdatedAt = loaded->UpdatedAt});
  // The token still holds At(10, 123456) while the row has moved on to At(20), so a second writer
  // who loaded the same version is turned away.
  EXPECT_EQ(again.error(), ErrNoRows);
}

// Deletion keeps the row and marks it. Each later write is tried in turn and must match no row,
// and the stored row is then compared with its state right after the deletion.
TEST_F(CompanyTest, DeletedCompanyIsNeverWrittenAgain) {
  std::string id = NewCompany("Alt AG");
  auto del = partyQ().SoftDeleteCompany(ctx_, {.ID = id, .DeletedAt = At(50)});
  ASSERT_TRUE(del.ok()) << del.error().message();
  EXPECT_EQ(del->DeletedAt, At(50));
  EXPECT_EQ(del->UpdatedAt, At(50));

  // A repeated deletion reports ErrNoRows instead of succeeding quietly, and must not move the
  // deletion time from At(50) to At(60).
  auto second = partyQ().SoftDeleteCompany(ctx_, {.ID = id, .DeletedAt = At(60)});
  EXPECT_EQ(second.error(), ErrNoRows);

  // GetCompany no longer finds the deleted row, so the addressee ID comes from the CardDAV query,
  // which still returns deleted companies.
  std::string addressee = carddav::sql::Queries(q().db()).GetCardDAVCompany(ctx_, id).value().AddresseeID;
  // The ID already exists, so this upsert takes the update path. It must refuse the deleted row
  // there, or saving a company under its old ID would bring it back.
  auto up = partyQ().UpsertCompany(
      ctx_, {.ID = id, .AddresseeID = addressee, .Profession = "revived", .CreatedAt = At(70), .UpdatedAt = At(70)});
  EXPECT_EQ(up.error(), ErrNoRows);
  // At(50) is the UpdatedAt the deletion left behind, so the token itself matches and the refusal
  // can only come from the row being deleted.
  EXPECT_EQ(partyQ()
                .UpdateCompanyExpected(
                    ctx_, {.AddresseeID = addressee, .UpdatedAt = At(70), .ID = id, .ExpectedUpdatedAt = At(50)})
                .error(),
            ErrNoRows);
  EXPECT_EQ(photoQ().ClearCompanyPhoto(ctx_, {.ID = id, .UpdatedAt = At(70)}).error(), ErrNoRows);

  auto stored = carddav::sql::Queries(q().db()).GetCardDAVCompany(ctx_, id);
  ASSERT_TRUE(stored.ok());
  // Had one of the refused writes got through, At(60) or At(70) would show up in these times, or
  // "revived" in the profession.
  EXPECT_EQ(stored->DeletedAt, At(50));
  EXPECT_EQ(stored->UpdatedAt, At(50));
  EXPECT_EQ(stored->Profession, std::nullopt);
  EXPECT_EQ(partyRecordQ().GetCompany(ctx_, id).error(), ErrNoRows);
  EXPECT_EQ(partyRecordQ().GetCompanyDisplayName(ctx_, id).error(), ErrNoRows);
}

// CreatedAt in an upsert counts only for a new row. Here the row was created at At(1), so the
// At(9) passed in is dropped for CreatedAt but taken for UpdatedAt.
TEST_F(CompanyTest, UpsertReplacesLiveRowAndKeepsCreation) {
  std::string id = NewCompany("Erst", std::nullopt, At(1));
  std::string addressee = partyRecordQ().GetCompany(ctx_, id).value().AddresseeID;
  auto up = partyQ().UpsertCompany(
      ctx_, {.ID = id, .AddresseeID = addressee, .ContactNote = "note", .CreatedAt = At(9), .UpdatedAt = At(9)});
  ASSERT_TRUE(up.ok()) << up.error().message();
  EXPECT_EQ(up->CreatedAt, At(1));
  EXPECT_EQ(up->UpdatedAt, At(9));
  EXPECT_EQ(up->ContactNote, "note");
}

TEST_F(CompanyTest, ListSearchCountAndLegalNameKey) {
  // The legal name has outer spaces and capitals, yet is counted below under "maier holzbau gmbh":
  // the stored key is trimmed and in lower case.
  std::string a = NewCompany("Zimmerei Maier", " Maier Holzbau GmbH ");
  std::string b = NewCompany("Abbruch Huber", "Huber KG");
  std::string c = NewCompany(std::nullopt, "Ohne Namen");
  // This company shares both the search word and the legal name key with the first one, so a query
  // that let deleted rows through would give 2 where 1 is expected.
  std::string gone = NewCompany("Maier Gone", "Maier Holzbau GmbH");
  ASSERT_TRUE(partyQ().SoftDeleteCompany(ctx_, {.ID = gone, .DeletedAt = At(5)}).ok());

  auto all = partyRecordQ().ListCompanies(ctx_, {.Limit = 10, .Offset = 0});
  ASSERT_TRUE(all.ok()) << all.error().message();
  EXPECT_EQ(IDsOf(*all), (std::vector<std::string>{b, a, c}));  // by name, no name last
  EXPECT_EQ(partyQ().CountCompanies(ctx_, std::nullopt).value_or(-1), 3);

  // The caller supplies the wildcards, and case does not matter: "%MAIER%" finds "Zimmerei Maier".
  auto found = partyRecordQ().ListCompanies(ctx_, {.Limit = 10, .Offset = 0, .Q = "%MAIER%"});
  EXPECT_EQ(IDsOf(*found), (std::vector<std::string>{a}));
  EXPECT_EQ(partyQ().CountCompanies(ctx_, "%MAIER%").value_or(-1), 1);

  auto page = partyRecordQ().ListCompanies(ctx_, {.Limit = 1, .Offset = 1});
  EXPECT_EQ(IDsOf(*page), (std::vector<std::string>{a}));

  // ExcludeID leaves one company out of the count, so a company can be checked for duplicates
  // without finding itself. A failed query gives -1 and can't pass for a count of 0.
  auto key = [&](std::optional<std::string> k, std::optional<std::string> ex) {
    return partyQ().CountLiveCompaniesByLegalNameKey(ctx_, {.LegalNameKey = k, .ExcludeID = ex}).value_or(-1);
  };
  EXPECT_EQ(key("maier holzbau gmbh", std::nullopt), 1);  // the deleted one does not count
  EXPECT_EQ(key("maier holzbau gmbh", a), 0);
  EXPECT_EQ(key(std::nullopt, std::nullopt), 0);
  EXPECT_EQ(key("huber kg", a), 1);
}

// The count goes 0, 1, 0, 1: a live contact adds one, its deletion takes it away, and a project
// naming the company as client adds one again.
TEST_F(CompanyTest, ReferenceCountIgnoresDeletedContacts) {
  std::string id = NewCompany("Ref GmbH");
  EXPECT_EQ(partyQ().CountCompanyReferences(ctx_, id).value_or(-1), 0);
  std::string person = NewContact(id, "Eva", "Ref");
  EXPECT_EQ(partyQ().CountCompanyReferences(ctx_, id).value_or(-1), 1);
  // DeleteContact returns its error directly, so a false value means success.
  ASSERT_FALSE(partyQ().DeleteContact(ctx_, {.ID = person, .DeletedAt = At(3)}));
  EXPECT_EQ(partyQ().CountCompanyReferences(ctx_, id).value_or(-1), 0);
  NewProject("P-1", "Client project");
  // The statement has no WHERE clause and links every project in the table; this test adds just
  // one. The contact is already deleted, so the next count of 1 comes from the project alone.
  Exec("UPDATE project SET client_company_id = '" + id + "'");
  EXPECT_EQ(partyQ().CountCompanyReferences(ctx_, id).value_or(-1), 1);
  EXPECT_EQ(partyQ().CountCompanyReferences(ctx_, std::nullopt).value_or(-1), 0);
}

// A company keeps the shown picture and the source it was cut from. A new crop replaces the
// picture, its thumbnail and the crop square but leaves the source, so later crops can again start
// from the full image.
TEST_F(CompanyTest, PhotoCropKeepsSourceAndClearRemovesAll) {
  std::string id = NewCompany("Foto");
  // The first crop covers the whole 9 by 9 source. The second takes a square of 3 at (1, 2),
  // reaching to 4 and 5, which lies inside it.
  ASSERT_TRUE(photoQ()
                  .SetCompanyPhoto(ctx_, {.ID = id,
                                          .PhotoSha = "a",
                                          .PhotoWidth = 1,
                                          .PhotoHeight = 1,
                                          .PhotoThumbSha = "t",
                                          .PhotoSourceSha = "s",
                                          .PhotoSourceWidth = 9,
                                          .PhotoSourceHeight = 9,
                                          .PhotoCropX = 0,
                                          .PhotoCropY = 0,
                                          .PhotoCropSize = 9,
                                          .UpdatedAt = At(1)})
                  .ok());
  ASSERT_TRUE(photoQ()
                  .SetCompanyPhotoCrop(ctx_, {.ID = id,
                                              .PhotoSha = "b",
                                              .PhotoWidth = 2,
                                              .PhotoHeight = 2,
                                              .PhotoThumbSha = "u",
                                              .PhotoCropX = 1,
                                              .PhotoCropY = 2,
                                              .PhotoCropSize = 3,
                                              .UpdatedAt = At(2)})
                  .ok());
  auto c = partyRecordQ().GetCompany(ctx_, id).value();
  EXPECT_EQ(c.PhotoSha, "b");
  EXPECT_EQ(c.PhotoSourceSha, "s");
  EXPECT_EQ(c.PhotoSourceWidth, 9);
  EXPECT_EQ(c.PhotoCropSize, 3);
  // Clearing empties the source and crop columns along with the picture, and still counts as a
  // change to the company, so UpdatedAt moves on.
  ASSERT_TRUE(photoQ().ClearCompanyPhoto(ctx_, {.ID = id, .UpdatedAt = At(3)}).ok());
  c = partyRecordQ().GetCompany(ctx_, id).value();
  EXPECT_EQ(c.PhotoSha, std::nullopt);
  EXPECT_EQ(c.PhotoSourceSha, std::nullopt);
  EXPECT_EQ(c.PhotoCropX, std::nullopt);
  EXPECT_EQ(c.UpdatedAt, At(3));
}

// Deleting a company leaves its contacts' own rows undeleted. The usual reads hide such a contact
// because its company is gone, while the count by company and the live list check only the
// contact's own deletion.
TEST_F(ContactTest, ContactOfDeletedCompanyIsHiddenButCountedByCompany) {
  std::string firm = NewCompany("Firma");
  std::string anna = NewContact(firm, "Anna", "Berger");
  // Otto is deleted in his own right, so the count of 1 below proves that deleted contacts are
  // left out even where the company's state is ignored.
  std::string gone = NewContact(firm, "Otto", "Alt");
  ASSERT_FALSE(partyQ().DeleteContact(ctx_, {.ID = gone, .DeletedAt = At(4)}));
  // The statement deletes the company although Anna still belongs to it; it doesn't check for
  // references itself.
  ASSERT_TRUE(partyQ().SoftDeleteCompany(ctx_, {.ID = firm, .DeletedAt = At(5)}).ok());

  EXPECT_EQ(partyRecordQ().GetContact(ctx_, anna).error(), ErrNoRows);
  EXPECT_TRUE(partyQ().ListContacts(ctx_, {.Limit = 10, .Offset = 0}).value().empty());
  EXPECT_EQ(partyQ().CountContacts(ctx_, std::nullopt).value_or(-1), 0);
  EXPECT_TRUE(partyQ().ListContactsByCompany(ctx_, {.CompanyID = firm, .Limit = 10, .Offset = 0}).value().empty());
  EXPECT_TRUE(partyQ().ListContactsByIDs(ctx_, {anna}).value().empty());
  EXPECT_EQ(partyQ().CountContactsByCompany(ctx_, firm).value_or(-1), 1);
  // The search index still finds the live person to remove it.
  auto live = partyRecordQ().ListLiveContactsByCompany(ctx_, {.CompanyID = firm, .Limit = 500, .Offset = 0});
  ASSERT_TRUE(live.ok()) << live.error().message();
  EXPECT_EQ(IDsOf(*live), (std::vector<std::string>{anna}));
  // Upsert and photo writes look at the contact alone.
  EXPECT_TRUE(photoQ().SetContactPhoto(ctx_, {.ID = anna, .PhotoSha = "x", .UpdatedAt = At(6)}).ok());
}

TEST_F(ContactTest, DeletedContactIsNeverWrittenAgain) {
  std::string firm = NewCompany("Firma");
  std::string id = NewContact(firm, "Eva", "Lang", At(1));
  ASSERT_FALSE(partyQ().DeleteContact(ctx_, {.ID = id, .DeletedAt = At(10)}));
  // Unlike SoftDeleteCompany, a second deletion of a contact reports no error. It changes nothing
  // either: the stored time below is still At(10).
  ASSERT_FALSE(partyQ().DeleteContact(ctx_, {.ID = id, .DeletedAt = At(20)}));
  auto up = partyQ().UpsertContact(
      ctx_, {.ID = id, .CompanyID = firm, .LastName = "Neu", .CreatedAt = At(30), .UpdatedAt = At(30)});
  EXPECT_EQ(up.error(), ErrNoRows);
  EXPECT_EQ(
      partyQ()
          .UpdateContactExpected(ctx_, {.LastName = "Neu", .UpdatedAt = At(30), .ID = id, .ExpectedUpdatedAt = At(10)})
          .error(),
      ErrNoRows);
  auto stored = carddav::sql::Queries(q().db()).GetCardDAVContact(ctx_, id);
  ASSERT_TRUE(stored.ok());
  EXPECT_EQ(stored->DeletedAt, At(10));
  EXPECT_EQ(stored->LastName, "Lang");
  EXPECT_EQ(partyRecordQ().GetContactDisplayName(ctx_, id).error(), ErrNoRows);
}

TEST_F(ContactTest, OptimisticUpdateAndDisplayName) {
  std::string firm = NewCompany("Firma");
  std::string id = NewContact(firm, std::nullopt, "Solo", At(1, 7));
  // With no first name the display name is the last name alone, without a leading space. The
  // fallback "?" tells a failed query from a name that is really empty, as for the blank contact
  // at the end.
  EXPECT_EQ(partyRecordQ().GetContactDisplayName(ctx_, id).value_or("?"), "Solo");
  auto ok = partyQ().UpdateContactExpected(ctx_, {.CompanyID = firm,
                                                  .FirstName = "Sam",
                                                  .LastName = "Solo",
                                                  .UpdatedAt = At(2),
                                                  .ID = id,
                                                  .ExpectedUpdatedAt = At(1, 7)});
  ASSERT_TRUE(ok.ok()) << ok.error().message();
  EXPECT_EQ(partyRecordQ().GetContactDisplayName(ctx_, id).value_or("?"), "Sam Solo");
  // The token At(1, 7) was used up by the update above, which set the row to At(2).
  EXPECT_EQ(
      partyQ()
          .UpdateContactExpected(
              ctx_, {.CompanyID = firm, .LastName = "X", .UpdatedAt = At(3), .ID = id, .ExpectedUpdatedAt = At(1, 7)})
          .error(),
      ErrNoRows);
  std::string blank = NewContact(firm, std::nullopt, "");
  EXPECT_EQ(partyRecordQ().GetContactDisplayName(ctx_, blank).value_or("?"), "");
}

TEST_F(ContactTest, ListSearchesNamesAndCompanyAndPagesByID) {
  std::string firm = NewCompany("Dachdecker Wolf");
  std::string other = NewCompany("Andere");
  // Two people with the same name: the page boundary falls between them.
  std::string x1 = NewContact(firm, "Max", "Gleich");
  std::string x2 = NewContact(firm, "Max", "Gleich");
  // Wolfgang matches "%wolf%" by first name although the company is "Andere". Zoe matches in
  // neither and must stay out of the result.
  std::string y = NewContact(other, "Wolfgang", "Ast");
  std::string z = NewContact(other, "Zoe", "Berg");

  auto byCompany = partyQ().ListContacts(ctx_, {.Limit = 10, .Offset = 0, .Q = "%wolf%"});
  ASSERT_TRUE(byCompany.ok()) << byCompany.error().message();
  // The two namesakes are ordered by ID, which need not follow the order of creation, so the
  // expected order is worked out by sorting.
  std::vector<std::string> first = {x1, x2};
  std::sort(first.begin(), first.end());
  std::vector<std::string> expect = {y, first[0], first[1]};
  EXPECT_EQ(IDsOf(*byCompany), expect);  // first name "Wolfgang" and company "Wolf"
  EXPECT_EQ(partyQ().CountContacts(ctx_, "%wolf%").value_or(-1), 3);

  // Each page is a query of its own. Without the ID to break the tie, the database could order the
  // namesakes differently from one query to the next, and one would appear twice while the other
  // went missing.
  std::vector<std::string> paged;
  for (int off = 0; off < 4; off++) {
    auto page = partyQ().ListContacts(ctx_, {.Limit = 1, .Offset = off});
    ASSERT_EQ(page->size(), 1u);
    paged.push_back(page->front().ID);
  }
  // Last names decide first: Ast, Berg, then the two named Gleich by ID.
  EXPECT_EQ(paged, (std::vector<std::string>{y, z, first[0], first[1]}));
}

}  // namespace
}  // namespace daze::querytest
