// The protocol list as the service reads it (protocolstore::ListProtocolRows:
// the forms on the keys and over the search indexes, the kept total) against
// the statements ListProtocols and CountProtocols, over every filter and
// their combinations.
#include "data/tally/tally.h"
#include "domains/protocols/protocolstore/fixture.h"
#include "domains/protocols/protocolstore/protocol_list.h"
#include "domains/protocols/protocolstore/sql/catalog.h"
#include "testlib/paramgrid.h"

#include <algorithm>
#include <cctype>

namespace daze::protocoltest {
namespace {

class ProtocolListTest : public ProtocolsTest {
 protected:
  // A protocol with its own document of this subject (null: none), number,
  // location and status.
  std::string Add(const std::string& series, int64_t seq, SysTime created, std::optional<std::string> subject,
                  std::optional<std::string> number, std::optional<std::string> location,
                  const std::string& status = "open") {
    const std::string doc = NewDocument();
    Exec("UPDATE document SET subject = " + Lit(subject) + " WHERE id = '" + doc + "'");
    std::string id = ids::New();
    Error err = protocolsQ().InsertProtocol(
        ctx_, {.ID = id, .DocumentID = doc, .SeriesID = series, .SequenceNo = seq, .Location = location,
               .CreatedAt = created});
    EXPECT_FALSE(err) << err.message();
    Exec("UPDATE protocol SET number = " + Lit(number) + ", status = '" + status + "' WHERE id = '" + id + "'");
    return id;
  }

  static std::string Lit(const std::optional<std::string>& v) { return v ? "'" + *v + "'" : "NULL"; }
};

std::string Upper(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  return s;
}

TEST_F(ProtocolListTest, StoreReadsGiveTheStatementsPagesAndTotals) {
  const std::string p1 = NewProject(), p2 = NewProject();
  const std::string sub = ids::New();
  Exec("INSERT INTO sub_project (id, project_id, sub_no, created_at, updated_at) VALUES ('" + sub + "', '" + p1 +
       "', 1, now(), now())");
  const std::string s1 = NewSeries(p1), s2 = NewSeries(p1, "Abnahme"), s3 = NewSeries(p2);
  Exec("UPDATE protocol_series SET sub_project_id = '" + sub + "' WHERE id = '" + s1 + "'");

  // Numbers, locations and subjects that the searches below hit in one, two
  // or all three; creation instants with ties; every status.
  Add(s1, 1, At(1), "Baubesprechung Dach", "PR-1", "Wien", "issued");
  Add(s1, 2, At(2), "Baubesprechung Keller", "PR-2", std::nullopt, "issued");
  Add(s1, 3, At(2), "Dachabnahme", std::nullopt, "Graz");
  Add(s1, 4, At(3), std::nullopt, std::nullopt, std::nullopt);
  Add(s2, 1, At(3), "Abnahme 100%", "PR-10", "Dachgeschoss", "canceled");
  Add(s2, 2, At(4), "", "", "", "issued");
  Add(s3, 1, At(4), "Baubesprechung Dach", "PR-11", "Linz");
  Add(s3, 2, At(5), "Keller_Trocken", "PR-12", "Wien Dach");
  for (int i = 3; i <= 8; i++) Add(s3, i, At(5 + i), "Baustelle " + std::to_string(i), std::nullopt, "Salzburg");
  // A deleted protocol that every search and filter would find, and one
  // moved to another series (its project changes with it).
  const std::string gone = Add(s1, 9, At(20), "Baubesprechung Dach", "PR-99", "Wien Dach");
  ASSERT_FALSE(protocolsQ().DeleteProtocol(ctx_, {.ID = gone, .DeletedAt = At(21)}));
  const std::string moved = Add(s1, 10, At(6), "Baubesprechung Dach", "PR-20", "Wien");
  Exec("UPDATE protocol SET series_id = '" + s3 + "', sequence_no = 20 WHERE id = '" + moved + "'");

  // Every parameter of the list's statements is a dimension of the grid,
  // named as the catalogue names it: a parameter added to the statements
  // fails the catalogue check until the grid gives it values.
  using Opt = std::optional<std::string>;
  using P = protocolstore::sql::ListProtocolsParams;
  struct Page {
    int32_t limit, offset;
  };
  dbtest::ParamGrid<P> grid;
  grid.Dim<Opt>("ProjectID", {std::nullopt, p1, p2, Upper(p1), "not-a-uuid"},
                [](P& p, const Opt& v) { p.ProjectID = v; })
      .Dim<Opt>("SubProjectID", {std::nullopt, sub}, [](P& p, const Opt& v) { p.SubProjectID = v; })
      .Dim<Opt>("SeriesID", {std::nullopt, s1, s3}, [](P& p, const Opt& v) { p.SeriesID = v; })
      .Dim<Opt>("Status", {std::nullopt, "open", "issued", "canceled", "nothing"},
                [](P& p, const Opt& v) { p.Status = v; })
      .Dim<Opt>("Q",
                {std::nullopt, "%dach%", "%DACH%", "%pr-1%", "%wien%", "%baustelle%", "%100\\%%", "%_trock%",
                 "%nichts%", "%%"},
                [](P& p, const Opt& v) { p.Q = v; })
      // Short pages and offsets where the search over all protocols chooses
      // how to read its page; one page elsewhere.
      .Dim<Page>("Limit,Offset", {{50, 0}, {1, 0}, {2, 1}, {3, 30}}, [](P& p, const Page& v) {
        p.Limit = v.limit;
        p.Offset = v.offset;
      });
  EXPECT_EQ(grid.Covers(protocolstore::sql::CatalogStatements(), "ListProtocols"), "");
  EXPECT_EQ(grid.Covers(protocolstore::sql::CatalogStatements(), "CountProtocols", {"Limit", "Offset"}), "");
  int checked = 0, found = 0;
  grid.Walk(P{}, [&](const P& p) {
    if ((p.SubProjectID || p.SeriesID) && p.Offset + p.Limit != 50) return;
    SCOPED_TRACE(testing::Message() << "project " << p.ProjectID.value_or("-") << ", sub "
                                    << p.SubProjectID.value_or("-") << ", series " << p.SeriesID.value_or("-")
                                    << ", status " << p.Status.value_or("-") << ", q " << p.Q.value_or("-")
                                    << ", limit " << p.Limit << ", offset " << p.Offset);
    auto want = protocolsQ().ListProtocols(ctx_, p);
    auto want_total = protocolsQ().CountProtocols(ctx_, {.ProjectID = p.ProjectID,
                                                         .SubProjectID = p.SubProjectID,
                                                         .SeriesID = p.SeriesID,
                                                         .Status = p.Status,
                                                         .Q = p.Q});
    auto got = protocolstore::ListProtocolRows(ctx_, protocolsQ().db(), p);
    ASSERT_TRUE(want.ok() && want_total.ok() && got.ok())
        << want.error().message() << want_total.error().message() << got.error().message();
    EXPECT_EQ(got->Rows, *want);
    EXPECT_EQ(got->Total, *want_total);
    checked++;
    if (*want_total > 0) found++;
  });
  EXPECT_EQ(checked, 5 * 5 * 10 * (4 + 5));
  EXPECT_GT(found, checked / 10);  // the grid finds rows, not only empty pages
}

// The totals of a status alone come from the kept totals: they follow
// issues, reopenings, cancellations and deletions, the fold and a rebuild.
TEST_F(ProtocolListTest, StatusTotalsFollowTheProtocolsStates) {
  const std::string series = NewSeries(NewProject());
  const std::string a = Add(series, 1, At(1), "A", std::nullopt, std::nullopt);
  const std::string b = Add(series, 2, At(2), "B", std::nullopt, std::nullopt, "issued");
  Add(series, 3, At(3), "C", std::nullopt, std::nullopt);
  auto check = [&](const std::string& phase, int64_t open, int64_t issued) {
    SCOPED_TRACE(phase);
    for (const std::optional<std::string>& status : {std::optional<std::string>{}, std::optional<std::string>{"open"},
                                                     std::optional<std::string>{"issued"},
                                                     std::optional<std::string>{"canceled"}}) {
      auto want = protocolsQ().CountProtocols(ctx_, {.Status = status});
      auto got = protocolstore::ListProtocolRows(ctx_, protocolsQ().db(), {.Limit = 10, .Status = status});
      ASSERT_TRUE(want.ok() && got.ok()) << want.error().message() << got.error().message();
      EXPECT_EQ(got->Total, *want) << status.value_or("-");
    }
    EXPECT_EQ(protocolstore::ListProtocolRows(ctx_, protocolsQ().db(), {.Limit = 10, .Status = "open"})->Total, open);
    EXPECT_EQ(protocolstore::ListProtocolRows(ctx_, protocolsQ().db(), {.Limit = 10, .Status = "issued"})->Total,
              issued);
  };
  check("created", 2, 1);
  ASSERT_EQ(*protocolsQ().IssueProtocol(ctx_, {.ID = a, .UpdatedAt = At(4)}), 1);
  check("one issued", 1, 2);
  ASSERT_EQ(*protocolsQ().ReopenProtocol(ctx_, {.ID = b, .UpdatedAt = At(5)}), 1);
  check("one reopened", 2, 1);
  Exec("UPDATE protocol SET status = 'canceled' WHERE id = '" + a + "'");
  check("one canceled", 2, 0);
  ASSERT_FALSE(protocolsQ().DeleteProtocol(ctx_, {.ID = b, .DeletedAt = At(6)}));
  check("one deleted", 1, 0);
  auto folded = tally::Fold(ctx_, *pool_);
  ASSERT_TRUE(folded.ok()) << folded.error().message();
  check("folded", 1, 0);
  ASSERT_FALSE(tally::Rebuild(ctx_, protocolsQ().db()));
  check("rebuilt", 1, 0);
}

}  // namespace
}  // namespace daze::protocoltest
