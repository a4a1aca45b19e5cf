// Tests of protocol audiences and frozen variants on a real database: the audience
// list's order, a second freeze that replaces the first, roster parking, party emails.
#include "data/dbx/tx.h"
#include "domains/documents/doccore/protocol_variants.h"
#include "domains/protocols/protocolstore/fixture.h"

namespace daze::protocoltest {
namespace {

// Runs the audience, variant and recipient statements against the fixture's database and compares
// the rows that come back. Each test creates its own project, series and protocol through the
// fixture's helpers and follows the returned ids, so results don't mix between tests. A refused
// duplicate is recognised by PostgreSQL's unique violation code, 23505. Variants are written
// through FreezeProtocolVariants and read back with the plain list statements, while the roster
// test makes its changes inside one transaction and reads them after it ends.
class AudienceVariantTest : public ProtocolsTest {};

TEST_F(AudienceVariantTest, AudienceListPutsAllAndInternalFirst) {
  std::string project = NewProject();
  // The values work against the expected order: "all" gets "zzz" and 9, "internal" gets 7, and
  // both custom audiences get 0. Sorting by text or by number alone would put a custom audience
  // first, so the kind has to decide.
  std::string custom = NewAudience(project, "custom", "aaa", 0).ID;
  std::string internal = NewAudience(project, "internal", "intern", 7).ID;
  std::string all = NewAudience(project, "all", "zzz", 9).ID;
  std::string later = NewAudience(project, "custom", "bbb", 0).ID;

  auto list = audienceQ().ListProtocolAudiences(ctx_, {.ProjectID = project, .Limit = 10, .Offset = 0});
  ASSERT_TRUE(list.ok()) << list.error().message();
  std::vector<std::string> got;
  for (auto& a : *list) got.push_back(a.ID);
  EXPECT_EQ(got, (std::vector<std::string>{all, internal, custom, later}));
  // Paging applies to the ordered list: skipping one row passes over "all", and a limit of 1
  // leaves only "internal".
  auto page = audienceQ().ListProtocolAudiences(ctx_, {.ProjectID = project, .Limit = 1, .Offset = 1});
  ASSERT_TRUE(page.ok());
  ASSERT_EQ(page->size(), 1u);
  EXPECT_EQ((*page)[0].ID, internal);
  EXPECT_EQ(*audienceQ().CountProtocolAudiences(ctx_, project), 4);

  // A second "all" audience is refused; an upsert keeps kind and project.
  auto dup = audienceQ().UpsertProtocolAudience(ctx_, {.ID = ids::New(), .ProjectID = project, .Kind = "all",
                                                     .Code = "alle2", .Name = "x", .CreatedAt = At(0),
                                                     .UpdatedAt = At(0)});
  // The ID is fresh and the code "alle2" is unused, so what clashes is a second "all" in the same
  // project.
  EXPECT_EQ(SqlState(dup.error()), "23505");
  // An ID that exists turns the upsert into an update. The call passes another project, kind "all"
  // and a later CreatedAt, and the stored row must ignore all three while still taking the new
  // code.
  auto moved = audienceQ().UpsertProtocolAudience(ctx_, {.ID = custom, .ProjectID = NewProject(), .Kind = "all",
                                                       .Code = "ccc", .Name = "C", .SortOrder = 3, .CreatedAt = At(5),
                                                       .UpdatedAt = At(5)});
  ASSERT_TRUE(moved.ok()) << moved.error().message();
  EXPECT_EQ(moved->Kind, "custom");
  EXPECT_EQ(moved->ProjectID, project);
  EXPECT_EQ(moved->Code, "ccc");
  EXPECT_EQ(moved->CreatedAt, At(0));
  // Neither the refused insert nor the attempted change of kind has displaced the first "all"
  // audience.
  EXPECT_EQ(audienceQ().GetProtocolAudienceByKind(ctx_, {.ProjectID = project, .Kind = "all"})->ID, all);
}

TEST_F(AudienceVariantTest, SecondFreezeLeavesExactlyTheSecondResult) {
  std::string project = NewProject();
  std::string series = NewSeries(project);
  std::string protocol = NewProtocol(series, 1, Day(2026, 2, 1), 1);
  std::string doc = DocumentOf(protocol);
  // Returns the new recipient's ID, or an empty string after recording a failure. EXPECT is needed
  // because gtest's ASSERT macros can't be used in a lambda that returns a value.
  auto person = [&](int64_t sort, const std::string& name) {
    auto r = peopleQ().InsertProtocolRecipient(ctx_, {.ID = ids::New(), .ProtocolID = protocol, .SortOrder = sort,
                                                      .Name = name, .IsDistributor = true});
    EXPECT_TRUE(r.ok()) << r.error().message();
    return r.ok() ? r->ID : "";
  };
  std::string anna = person(0, "Anna"), bert = person(1, "Bert");
  // Builds a variant in memory only. Each entry has its own ID and points to the person through
  // RecipientID; it carries no variant key, which the stored assignments checked below do have.
  auto variant = [&](const std::string& key, const std::string& label, std::vector<std::string> people) {
    doccore::FrozenProtocolVariant v{.variant = {.ID = ids::New(), .VariantKey = key, .Label = label,
                                                 .AudienceIds = "[]", .ItemIds = "[]", .EntryIds = "[]",
                                                 .CreatedAt = At(1)}};
    for (auto& p : people) v.recipients.push_back({.ID = ids::New(), .RecipientID = p, .FrozenAt = At(1)});
    return v;
  };

  // Anna and Bert start in separate variants, so a second freeze that merged instead of replacing
  // would leave three variants behind. An Error tests true when it holds a failure, hence
  // ASSERT_FALSE.
  ASSERT_FALSE(doccore::FreezeProtocolVariants(ctx_, *pool_, doc, 1,
                                               {variant(std::string(64, '1'), "Extern", {anna}),
                                                variant(std::string(64, '2'), "Intern", {bert})}));
  ASSERT_FALSE(doccore::FreezeProtocolVariants(ctx_, *pool_, doc, 1,
                                               {variant(std::string(64, '3'), "Alle", {anna, bert})}));
  auto variants = docQ().ListProtocolVariants(ctx_, {.DocumentID = doc, .Revision = 1});
  ASSERT_TRUE(variants.ok()) << variants.error().message();
  ASSERT_EQ(variants->size(), 1u);
  EXPECT_EQ((*variants)[0].Label, "Alle");
  auto assigned = docQ().ListProtocolVariantRecipients(ctx_, {.DocumentID = doc, .Revision = 1});
  ASSERT_TRUE(assigned.ok());
  ASSERT_EQ(assigned->size(), 2u);
  // Both people have moved to the new key; no assignment to the keys made of '1' or '2' remains.
  for (auto& a : *assigned) EXPECT_EQ(a.VariantKey, std::string(64, '3'));

  // A failing freeze (one person twice) leaves the earlier result whole.
  Error err = doccore::FreezeProtocolVariants(ctx_, *pool_, doc, 1,
                                              {variant(std::string(64, '4'), "A", {anna}),
                                               variant(std::string(64, '5'), "B", {anna})});
  // Anna is in both variants, and one revision accepts a person only once. The checks below still
  // find "Alle" with its two recipients, so a freeze has to remove and insert as one unit.
  EXPECT_EQ(SqlState(err), "23505");
  variants = docQ().ListProtocolVariants(ctx_, {.DocumentID = doc, .Revision = 1});
  ASSERT_EQ(variants->size(), 1u);
  EXPECT_EQ((*variants)[0].Label, "Alle");
  EXPECT_EQ(docQ().ListProtocolVariantRecipients(ctx_, {.DocumentID = doc, .Revision = 1})->size(), 2u);
}

TEST_F(AudienceVariantTest, RosterParkingAndPartyEmail) {
  std::string series = NewSeries(NewProject());
  std::string protocol = NewProtocol(series, 1);
  std::vector<std::string> people;
  for (int64_t i = 0; i < 3; i++) {
    auto r = peopleQ().InsertProtocolRecipient(ctx_, {.ID = ids::New(), .ProtocolID = protocol, .SortOrder = i,
                                                      .Name = "P" + std::to_string(i)});
    ASSERT_TRUE(r.ok()) << r.error().message();
    people.push_back(r->ID);
  }
  ASSERT_FALSE(dbx::InTx(ctx_, *pool_, {.name = "test"}, [&](dbx::Tx& tx) -> Error {
    // Binds the statements to the open transaction, so parking and the three updates take effect
    // together.
    protocolpeople::sql::Queries qtx = peopleQ().WithTx(tx);
    // Must run before the loop, which hands out positions 0 to 2 that the rows already hold.
    // Without it, the first update would give people[2] position 0 while people[0] still has it.
    DAZE_RETURN_IF_ERROR(qtx.ParkProtocolRecipientOrder(ctx_, protocol));
    // Reverses the order: position 0 goes to people[2] as "R0", 1 to people[1] as "R1", and 2 to
    // people[0] as "R2".
    for (int64_t i = 0; i < 3; i++)
      DAZE_RETURN_IF_ERROR(qtx.UpdateProtocolRecipientFromRoster(
          ctx_, {.SortOrder = i, .Name = "R" + std::to_string(i), .ID = people[static_cast<size_t>(2 - i)]}));
    return Error();
  }));
  auto keys = peopleQ().ListProtocolRecipientKeys(ctx_, protocol);
  ASSERT_TRUE(keys.ok());
  ASSERT_EQ(keys->size(), 3u);
  EXPECT_EQ((*keys)[0].ID, people[2]);
  EXPECT_EQ((*keys)[0].Name, "R0");

  auto newest = peopleQ().GetNewestProtocolInSeries(ctx_, series);
  ASSERT_TRUE(newest.ok()) << newest.error().message();
  EXPECT_EQ(newest->ID, protocol);
  EXPECT_FALSE(newest->Correcting);
  // Empty parameters still give a value, an empty string, and not a missing row; dereferencing the
  // result depends on that.
  EXPECT_EQ(*peopleQ().GetPartyEmail(ctx_, {}), "");
}

}  // namespace
}  // namespace daze::protocoltest
