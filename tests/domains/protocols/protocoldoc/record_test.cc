// Protocol records and lists on a real database: the agenda history up to a
// meeting, counts, responsibles' company names, narrowing, deleted
// protocols and the list filters.
#include "domains/protocols/protocoldoc/record.h"

#include <gtest/gtest.h>

#include "../protocolpeople/fixture.h"
#include "base/errors/errors.h"
#include "domains/protocols/protocolstore/protocol_service.h"

namespace daze::protocoldoc {
namespace {

using protocoltest::ProtocolDB;
using querytest::At;

// Rows are written with the fixture's helpers or plain SQL and read back through the service or
// the record loader, so the checks compare stored rows with what a read makes of them.
class ProtocolReadTest : public ProtocolDB {
 protected:
  protocolstore::ProtocolService service() { return protocolstore::ProtocolService(*pool_); }
  // Keeps the record's own order and does not sort, so comparing the result with {"3", "5"} checks
  // the order of the history as well as its content.
  std::vector<std::string> EntrySequences(const ProtocolRecord& rec, const std::string& item) {
    std::vector<std::string> out;
    for (const auto& e : rec.Entries) {
      if (e.ItemID == item) out.push_back(std::to_string(e.SequenceNo));
    }
    return out;
  }
};

TEST_F(ProtocolReadTest, RecordHoldsTheAgendaHistoryUpToItsMeeting) {
  const std::string project = NewProject(), series = NewSeries(project);
  const std::string p3 = NewProtocol(series, 3), p4 = NewProtocol(series, 4), p5 = NewProtocol(series, 5);
  const std::string item = NewItem(project), other = NewItem(project);
  const std::string e5 = Entry(item, p5);
  // Filed after the entry of meeting 5, so the order 3, 5 expected below cannot come from the
  // order of insertion.
  Entry(item, p3);
  const std::string company = Company("Nordbau"), contact = Contact(company, "Eva", "Berger");
  // One responsible with company only, one with company and contact.
  ASSERT_TRUE(protocolsQ().InsertProtocolEntryResponsible(ctx_, {.ID = ids::New(), .EntryID = e5, .SortOrder = 1,
                                                                 .CompanyID = company, .Mode = "action", .Name = "A"})
                           .ok());
  // Inserted second but with the lower SortOrder: B has to come out ahead of A.
  ASSERT_TRUE(protocolsQ().InsertProtocolEntryResponsible(ctx_, {.ID = ids::New(), .EntryID = e5, .SortOrder = 0,
                                                                 .CompanyID = company, .ContactID = contact, .Mode = "action",
                                                                 .Name = "B"})
                           .ok());
  Participant(project, 2, company);

  auto rec = service().GetProtocol(ctx_, p5);
  ASSERT_TRUE(rec.ok()) << rec.error().message();
  // The record of meeting 5 also brings the item's entry from meeting 3, while the item counts
  // once in ItemCount.
  EXPECT_EQ(EntrySequences(*rec, item), (std::vector<std::string>{"3", "5"}));
  EXPECT_EQ(rec->ItemCount, 1);
  EXPECT_FALSE(rec->Summary);
  // Fatal on a mismatch, because the next lines index into the list.
  ASSERT_EQ(rec->Responsibles[e5].size(), 2u);
  EXPECT_EQ(rec->Responsibles[e5][0].Name, "B");
  EXPECT_EQ(rec->Responsibles[e5][0].CompanyName, "Nordbau");
  // A names only the company and its CompanyName stays empty; it is filled for B, which names a
  // contact too.
  EXPECT_EQ(rec->Responsibles[e5][1].CompanyName, "");
  ASSERT_EQ(rec->Parties.size(), 1u);
  EXPECT_EQ(rec->Parties.begin()->second, "Nordbau");

  auto four = service().GetProtocol(ctx_, p4);
  ASSERT_TRUE(four.ok());
  // The item has an entry at meeting 3 but none at meeting 4. An item's history comes along only
  // when the item is on the agenda of the meeting being read.
  EXPECT_TRUE(four->Entries.empty());
  EXPECT_EQ(four->ItemCount, 0);
  Entry(other, p4);
  Entry(item, p4);
  four = service().GetProtocol(ctx_, p4);
  ASSERT_TRUE(four.ok());
  // Entry 5 exists by now but belongs to a later meeting, so it stays out. ItemCount is 2 for the
  // two items, although the record spans three entries.
  EXPECT_EQ(EntrySequences(*four, item), (std::vector<std::string>{"3", "4"}));
  EXPECT_EQ(four->ItemCount, 2);

  // An empty projection keeps the head and empties the agenda.
  ProtocolRecord narrow = rec->NarrowTo(protocolvis::Projection{});
  EXPECT_TRUE(narrow.Entries.empty());
  EXPECT_TRUE(narrow.Responsibles.empty());
  EXPECT_TRUE(narrow.ItemBodies.empty());
  EXPECT_EQ(narrow.Protocol, rec->Protocol);
  EXPECT_EQ(narrow.Document, rec->Document);
  EXPECT_EQ(narrow.Recipients, rec->Recipients);
  EXPECT_EQ(narrow.Parties, rec->Parties);
  EXPECT_EQ(rec->Entries.size(), 2u);  // the input stays

  // By document, and a deleted protocol is gone everywhere.
  auto by_doc = service().GetProtocolByDocument(ctx_, DocumentOf(p5));
  ASSERT_TRUE(by_doc.ok());
  EXPECT_EQ(by_doc->Protocol.ID, p5);
  // Only deleted_at is set, so the reads themselves have to leave the protocol out.
  Exec("UPDATE protocol SET deleted_at = now() WHERE id = '" + p5 + "'");
  EXPECT_TRUE(Is(service().GetProtocol(ctx_, p5).error(), errors::ErrNotFound));
  EXPECT_TRUE(Is(service().GetProtocolByDocument(ctx_, DocumentOf(p5)).error(), errors::ErrNotFound));
  auto list = service().ListProtocols(ctx_, {.Limit = 10, .SeriesID = series});
  ASSERT_TRUE(list.ok());
  // Three protocols were made in the series; the total drops the deleted one just as the page
  // does.
  EXPECT_EQ(list->Total, 2);
  for (const auto& r : list->Items) EXPECT_NE(r.Protocol.ID, p5);
}

TEST_F(ProtocolReadTest, ViewerSeesOnlyTheAudiencesEntries) {
  const std::string project = NewProject(), series = NewSeries(project);
  const projectaudience::sql::ProtocolAudience all = NewAudience(project, "all", "alle", 0);
  const projectaudience::sql::ProtocolAudience site = NewAudience(project, "custom", "site", 2);
  const std::string p1 = NewProtocol(series, 1);
  // The first item is given no audience, the second belongs to the custom one.
  const std::string open_item = NewItem(project), site_item = NewItem(project, std::nullopt, "open", site.ID);
  const std::string e_open = Entry(open_item, p1), e_site = Entry(site_item, p1);
  // Calls the loader directly in order to choose the viewer. The result lists the entries in
  // record order, and a "? " would reveal an entry that is neither of the two.
  auto viewed = [&](const protocolvis::Viewer& v) {
    auto row = docQ().GetProtocol(ctx_, p1);
    EXPECT_TRUE(row.ok());
    auto rec = LoadProtocolRecord(ctx_, q(), v, *row);
    EXPECT_TRUE(rec.ok()) << rec.error().message();
    std::string ids;
    for (const auto& e : rec->Entries) ids += (e.ID == e_open ? "open " : e.ID == e_site ? "site " : "? ");
    return ids;
  };
  EXPECT_EQ(viewed(protocolvis::ViewerInAudiences({all.ID})), "open ");
  EXPECT_EQ(viewed(protocolvis::ViewerInAudiences({all.ID, site.ID})), "open site ");
  // Audiences do not include one another: being in the custom one does not open the item that has
  // no audience.
  EXPECT_EQ(viewed(protocolvis::ViewerInAudiences({site.ID})), "site ");
  // A viewer without audiences gets the record, but with no entries.
  EXPECT_EQ(viewed(protocolvis::Viewer{}), "");
}

TEST_F(ProtocolReadTest, ListFiltersAndPages) {
  const std::string project = NewProject(), series = NewSeries(project);
  const std::string a = NewProtocol(series, 1, std::nullopt, 0, At(1));
  const std::string b = NewProtocol(series, 2, std::nullopt, 0, At(2));
  // Two items on b and none on a, so a count taken from the wrong protocol shows up below.
  Entry(NewItem(project), b);
  Entry(NewItem(project), b);
  // Stored in mixed case and searched as "HALLE", so the match must ignore case.
  Exec("UPDATE protocol SET location = 'Halle 3' WHERE id = '" + a + "'");

  struct Case {
    std::string name;
    protocolstore::ListProtocolsFilter f;
    std::vector<std::string> want;
    // Matches before paging: with Offset 5 over two protocols the page is empty and the total is
    // still 2.
    int64_t total;
  } cases[] = {
      {"newest first", {.Limit = 10, .SeriesID = series}, {b, a}, 2},
      {"empty status matches nothing", {.Limit = 10, .SeriesID = series, .Status = ""}, {}, 0},
      {"empty q is no filter", {.Limit = 10, .SeriesID = series, .Q = ""}, {b, a}, 2},
      {"q on the location", {.Limit = 10, .SeriesID = series, .Q = "HALLE"}, {a}, 1},
      {"page beyond the end", {.Limit = 10, .Offset = 5, .SeriesID = series}, {}, 2},
      {"another project", {.Limit = 10, .ProjectID = NewProject()}, {}, 0},
  };
  for (const Case& c : cases) {
    auto list = protocolstore::ProtocolService(*pool_).ListProtocols(ctx_, c.f);
    ASSERT_TRUE(list.ok()) << c.name << ": " << list.error().message();
    std::vector<std::string> got;
    for (const auto& r : list->Items) {
      got.push_back(r.Protocol.ID);
      // List rows are marked as summaries, unlike the record GetProtocol returns, yet they carry
      // the item count.
      EXPECT_TRUE(r.Summary);
      EXPECT_EQ(r.Document.ID, r.Protocol.DocumentID) << c.name;
      EXPECT_EQ(r.ItemCount, r.Protocol.ID == b ? 2 : 0) << c.name;
    }
    // Compares the order too, which is what proves newest first: b is dated after a.
    EXPECT_EQ(got, c.want) << c.name;
    EXPECT_EQ(list->Total, c.total) << c.name;
  }
}

// A part that is empty or only blanks counts as missing and takes its separator with it: " ",
// "Erdbau", "" gives "Erdbau" with no leading space and no dash.
TEST(SectionHeading, JoinsWhatIsThere) {
  struct Case {
    std::string code, name, party, want;
  } cases[] = {
      {"01", "Erdbau", "Nordbau", "01 Erdbau – Nordbau"},
      {" ", "Erdbau", "", "Erdbau"},
      {"01", "", "", "01"},
      {"", "", "Nordbau", "Nordbau"},
      {"", " ", "", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(SectionHeading(c.code, c.name, c.party), c.want) << c.want;

  // The name is the first of company, contact and employee that is not blank, trimmed: the
  // company's two spaces are passed over and " Eva Berger " loses its outer spaces.
  protocolpeople::sql::ListProjectParticipantRolesRow row{.CompanyName = "  ", .ContactName = " Eva Berger ", .EmployeeName = "X"};
  EXPECT_EQ(participantDisplayName(row), "Eva Berger");
  // A null company and an empty contact are passed over just like blanks, which leaves the
  // employee.
  row.CompanyName = std::nullopt;
  row.ContactName = "";
  EXPECT_EQ(participantDisplayName(row), "X");
  // With nothing left to show, the result is an empty string.
  row.EmployeeName = " ";
  EXPECT_EQ(participantDisplayName(row), "");
}

}  // namespace
}  // namespace daze::protocoldoc
