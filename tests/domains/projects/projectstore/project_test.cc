// Tests of the project statements on a real database: list orders and filters, a
// deleted project's number freed, sub-projects, reference counts, participants.
#include <algorithm>

#include "../../parties/partystore/parties.h"
#include "data/tally/tally.h"
#include "domains/projects/projectstore/projectstore.h"
#include "domains/projects/projectstore/sql/catalog.h"
#include "domains/projects/projectstore/sql/queries.h"
#include "domains/protocols/protocolpeople/sql/queries.h"
#include "testlib/paramgrid.h"

namespace daze::querytest {
namespace {

using ProjectTest = PartiesTest;

std::vector<std::string> Numbers(const std::vector<projectstore::sql::ProjectView>& rows) {
  std::vector<std::string> out;
  for (const auto& r : rows) out.push_back(r.Number);
  return out;
}

TEST_F(ProjectTest, ListOrdersFiltersAndFallsBackToID) {
  Exec("INSERT INTO lookup_group (code, name) VALUES ('project_status', 'Status') ON CONFLICT DO NOTHING");
  Exec("INSERT INTO lookup_value (id, group_code, name, is_open) VALUES"
       " ('st:open', 'project_status', 'Offen', true), ('st:done', 'project_status', 'Fertig', false)");
  // Ids in creation order; numbers, names and update instants in other orders.
  std::string p1 = NewProject("B-2", "alpha", At(3), "st:done");
  std::string p2 = NewProject("A-1", "Charlie", At(1), "st:open");
  std::string p3 = NewProject("C-3", "bravo", At(2));
  std::string p4 = NewProject("D-4", "Delta 100%", At(4));
  ASSERT_FALSE(projectQ().DeleteProject(ctx_, {.ID = p4, .DeletedAt = At(5)}));

  // The list the API runs (a page of ids, then the view for those) and the
  // single statement over the view give the same pages.
  for (bool single : {false, true}) {
    SCOPED_TRACE(single ? "ListProjects statement" : "page then view");
    auto list = [&](std::string order, std::optional<bool> open = std::nullopt,
                    std::optional<std::string> search = std::nullopt) {
      auto rows = single ? projectQ().ListProjects(ctx_, {.Limit = 10, .Offset = 0, .Q = search, .Open = open,
                                                          .Order = order})
                         : projectstore::ListProjects(ctx_, projectQ().db(),
                                                      {.Limit = 10, .Offset = 0, .Q = search, .Open = open,
                                                       .Order = order});
      EXPECT_TRUE(rows.ok()) << rows.error().message();
      return rows.ok() ? Numbers(*rows) : std::vector<std::string>{};
    };
    EXPECT_EQ(list("number_asc"), (std::vector<std::string>{"A-1", "B-2", "C-3"}));
    EXPECT_EQ(list("number_desc"), (std::vector<std::string>{"C-3", "B-2", "A-1"}));
    EXPECT_EQ(list("name_asc"), (std::vector<std::string>{"B-2", "C-3", "A-1"}));
    EXPECT_EQ(list("name_desc"), (std::vector<std::string>{"A-1", "C-3", "B-2"}));
    EXPECT_EQ(list("updated_asc"), (std::vector<std::string>{"A-1", "C-3", "B-2"}));
    EXPECT_EQ(list("updated_desc"), (std::vector<std::string>{"B-2", "C-3", "A-1"}));
    std::vector<std::pair<std::string, std::string>> by_id = {{p1, "B-2"}, {p2, "A-1"}, {p3, "C-3"}};
    std::sort(by_id.begin(), by_id.end());
    std::vector<std::string> id_order;
    for (const auto& [id, number] : by_id) id_order.push_back(number);
    EXPECT_EQ(list("number_asc; DROP TABLE project"), id_order);
    EXPECT_EQ(list(""), id_order);

    EXPECT_EQ(list("number_asc", true), (std::vector<std::string>{"A-1", "C-3"}));  // no status counts as open
    EXPECT_EQ(list("number_asc", false), (std::vector<std::string>{"B-2"}));
    EXPECT_EQ(projectQ().CountProjects(ctx_, {.Open = true}).value_or(-1), 2);
    EXPECT_EQ(projectQ().CountProjects(ctx_, {}).value_or(-1), 3);
    EXPECT_EQ(list("number_asc", std::nullopt, "%a-%"), (std::vector<std::string>{"A-1"}));
    EXPECT_EQ(list("number_asc", std::nullopt, "%RAV%"), (std::vector<std::string>{"C-3"}));
    EXPECT_EQ(projectQ().CountProjects(ctx_, {.Q = "%_-%"}).value_or(-1), 3);  // "_" acts as a wildcard
  }

  EXPECT_EQ(projectQ().GetProject(ctx_, p4).error(), ErrNoRows);
  EXPECT_EQ(projectQ().ExistsProject(ctx_, p4).value_or(-1), 0);
  EXPECT_EQ(projectQ().ExistsProject(ctx_, p1).value_or(-1), 1);
  auto labels = projectQ().ListProjectLabels(ctx_, {p4, p2, ids::New()});
  ASSERT_TRUE(labels.ok()) << labels.error().message();
  EXPECT_EQ(labels->size(), 2u);
}

// The project list's pages as the API reads them (projectstore::ListProjects:
// a page of ids, then the view for those) against the statement ListProjects,
// over every parameter of the list: windows, searches, the open filter and
// every order, with ties of names and instants, a deleted project and
// statuses open, closed and none.
TEST_F(ProjectTest, StorePagesGiveTheStatementsPagesOverEveryParameter) {
  Exec("INSERT INTO lookup_group (code, name) VALUES ('project_status', 'Status') ON CONFLICT DO NOTHING");
  Exec("INSERT INTO lookup_value (id, group_code, name, is_open) VALUES"
       " ('st:open', 'project_status', 'Offen', true), ('st:done', 'project_status', 'Fertig', false)");
  NewProject("B-2", "alpha", At(3), "st:done");
  NewProject("A-1", "Charlie", At(1), "st:open");
  NewProject("C-3", "bravo", At(2));
  NewProject("E-5", "Alpha", At(3), "st:open");  // the name and instant of B-2 but for case
  NewProject("F-6", "alpha", At(2));             // the name of B-2
  NewProject("G_7", "Gamma 100%", At(5), "st:done");
  const std::string gone = NewProject("D-4", "Delta alpha", At(4));
  ASSERT_FALSE(projectQ().DeleteProject(ctx_, {.ID = gone, .DeletedAt = At(5)}));

  // Every parameter of the list's statements is a dimension of the grid,
  // named as the catalogue names it: a parameter added to the statements
  // fails the catalogue check until the grid gives it values.
  using P = projectstore::ListProjectsParams;
  using OptText = std::optional<std::string>;
  struct Window {
    int32_t limit, offset;
  };
  dbtest::ParamGrid<P> grid;
  grid.Dim<OptText>("Q", {std::nullopt, "%alpha%", "%A-%", "%_-%", "%100\\%%", "%zzz%"},
                    [](P& p, const OptText& v) { p.Q = v; })
      .Dim<std::optional<bool>>("Open", {std::nullopt, true, false},
                                [](P& p, const std::optional<bool>& v) { p.Open = v; })
      .Dim<std::string>("Order",
                        {"number_asc", "number_desc", "name_asc", "name_desc", "updated_asc", "updated_desc", "",
                         "number_asc; DROP TABLE project"},
                        [](P& p, const std::string& v) { p.Order = v; })
      .Dim<Window>("Limit,Offset", {{10, 0}, {2, 0}, {2, 1}, {1, 4}, {3, 5}, {5, 50}}, [](P& p, const Window& v) {
        p.Limit = v.limit;
        p.Offset = v.offset;
      });
  for (std::string_view statement : {"ListProjects", "ListProjectPage"}) {
    EXPECT_EQ(grid.Covers(projectstore::sql::CatalogStatements(), statement), "");
  }
  EXPECT_EQ(grid.Covers(projectstore::sql::CatalogStatements(), "CountProjects", {"Limit", "Offset", "Order"}), "");
  int checked = 0, found = 0;
  grid.Walk(P{}, [&](const P& p) {
    SCOPED_TRACE(testing::Message() << "q " << p.Q.value_or("-") << ", open "
                                    << (p.Open ? (*p.Open ? "true" : "false") : "-") << ", order " << p.Order
                                    << ", limit " << p.Limit << ", offset " << p.Offset);
    auto want = projectQ().ListProjects(
        ctx_, {.Limit = p.Limit, .Offset = p.Offset, .Q = p.Q, .Open = p.Open, .Order = p.Order});
    auto got = projectstore::ListProjects(ctx_, projectQ().db(), p);
    ASSERT_TRUE(want.ok() && got.ok()) << want.error().message() << got.error().message();
    EXPECT_EQ(*got, *want);
    if (p.Q) {
      // A search's page and total on both sides of the bound of its hits
      // (gathered and sorted, or read along the order), each after no walk
      // along the first rows of the order, one as long as the page reaches
      // (it fills the page only where every row up to its end is a hit) and
      // one that reads every row.
      auto total = projectQ().CountProjects(ctx_, {.Q = p.Q, .Open = p.Open});
      ASSERT_TRUE(total.ok()) << total.error().message();
      for (int64_t bound : {int64_t{0}, int64_t{1}, int64_t{2}, projectstore::kProjectHitBound}) {
        for (int64_t scan : {int64_t{0}, int64_t{1}, int64_t{1000}}) {
          auto searched = projectstore::SearchProjects(ctx_, projectQ().db(), p, bound, scan);
          ASSERT_TRUE(searched.ok()) << searched.error().message();
          EXPECT_EQ(searched->Rows, *want) << "bound " << bound << ", walk " << scan;
          EXPECT_EQ(searched->Total, *total) << "bound " << bound << ", walk " << scan;
        }
      }
    }
    checked++;
    if (!want->empty()) found++;
  });
  EXPECT_EQ(checked, 6 * 3 * 8 * 6);
  EXPECT_GT(found, checked / 4);  // the grid finds rows, not only empty pages
}

// The project list's total as the API reads it (from the totals kept by
// status when there is no search) against the statement CountProjects, for
// every search and open filter, while projects come, go, change status and
// a status opens or closes.
TEST_F(ProjectTest, StoreCountGivesTheStatementsTotalAsStatesChange) {
  Exec("INSERT INTO lookup_group (code, name) VALUES ('project_status', 'Status') ON CONFLICT DO NOTHING");
  Exec("INSERT INTO lookup_value (id, group_code, name, is_open) VALUES"
       " ('st:run', 'project_status', 'Laufend', true), ('st:end', 'project_status', 'Fertig', false)");
  const std::string a = NewProject("A-1", "Alpha", At(1), "st:run");
  const std::string b = NewProject("B-2", "Bravo", At(2), "st:end");
  const std::string c = NewProject("C-3", "Charlie", At(3));
  NewProject("D-4", "Delta", At(4), "st:end");

  // Both parameters of the total are dimensions of the grid, held to the
  // catalogue: a parameter added to the statement fails the check until the
  // grid gives it values.
  using C = projectstore::sql::CountProjectsParams;
  dbtest::ParamGrid<C> grid;
  grid.Dim<std::optional<std::string>>("Q", {std::nullopt, "%a%", "%X%", "%%"},
                                       [](C& p, const std::optional<std::string>& v) { p.Q = v; })
      .Dim<std::optional<bool>>("Open", {std::nullopt, true, false},
                                [](C& p, const std::optional<bool>& v) { p.Open = v; });
  EXPECT_EQ(grid.Covers(projectstore::sql::CatalogStatements(), "CountProjects"), "");
  auto check = [&](const std::string& phase, int64_t open, int64_t closed) {
    SCOPED_TRACE(phase);
    grid.Walk(C{}, [&](const C& p) {
      auto want = projectQ().CountProjects(ctx_, p);
      auto got = projectstore::CountProjects(ctx_, projectQ().db(), p);
      ASSERT_TRUE(want.ok() && got.ok()) << want.error().message() << got.error().message();
      EXPECT_EQ(*got, *want) << "q " << p.Q.value_or("-") << ", open "
                             << (p.Open ? (*p.Open ? "true" : "false") : "-");
    });
    EXPECT_EQ(projectstore::CountProjects(ctx_, projectQ().db(), {.Open = true}).value_or(-1), open);
    EXPECT_EQ(projectstore::CountProjects(ctx_, projectQ().db(), {.Open = false}).value_or(-1), closed);
  };
  check("created", 2, 2);
  ASSERT_FALSE(projectQ().DeleteProject(ctx_, {.ID = b, .DeletedAt = At(5)}));
  check("a closed project deleted", 2, 1);
  auto upsert = [&](const std::string& id, const std::string& number, std::optional<std::string> status) {
    auto r = projectQ().UpsertProject(
        ctx_, {.ID = id, .Number = number, .Name = "Echo", .StatusID = std::move(status), .CreatedAt = At(6),
               .UpdatedAt = At(6)});
    ASSERT_TRUE(r.ok()) << r.error().message();
  };
  upsert(a, "A-1", "st:end");
  check("an open project closed", 1, 2);
  upsert(c, "C-3", "st:run");
  check("a project without status given an open one", 1, 2);
  upsert(a, "A-1", std::nullopt);
  check("a closed project's status taken away", 2, 1);
  Exec("UPDATE lookup_value SET is_open = false WHERE id = 'st:run'");
  check("an open status closed", 1, 2);
  Exec("DELETE FROM project WHERE id = '" + c + "'");
  check("a project removed", 1, 1);
  auto folded = tally::Fold(ctx_, *pool_);
  ASSERT_TRUE(folded.ok()) << folded.error().message();
  EXPECT_GT(*folded, 0);
  check("folded", 1, 1);
  ASSERT_FALSE(tally::Rebuild(ctx_, projectQ().db()));
  check("rebuilt", 1, 1);
}

TEST_F(ProjectTest, DeletedProjectFreesItsNumberAndIsNotWrittenAgain) {
  std::string old = NewProject("2026-001", "Alt", At(1));
  std::string dup = ids::New();
  auto clash = projectQ().UpsertProject(
      ctx_, {.ID = dup, .Number = "2026-001", .Name = "Zweit", .CreatedAt = At(2), .UpdatedAt = At(2)});
  EXPECT_EQ(SqlState(clash.error()), "23505");

  ASSERT_FALSE(projectQ().DeleteProject(ctx_, {.ID = old, .DeletedAt = At(3)}));
  ASSERT_FALSE(projectQ().DeleteProject(ctx_, {.ID = old, .DeletedAt = At(4)}));
  auto reuse = projectQ().UpsertProject(
      ctx_, {.ID = dup, .Number = "2026-001", .Name = "Neu", .CreatedAt = At(5), .UpdatedAt = At(5)});
  ASSERT_TRUE(reuse.ok()) << reuse.error().message();
  EXPECT_EQ(reuse->Number, "2026-001");

  auto revive = projectQ().UpsertProject(
      ctx_, {.ID = old, .Number = "2026-002", .Name = "Alt", .CreatedAt = At(6), .UpdatedAt = At(6)});
  EXPECT_EQ(revive.error(), ErrNoRows);
  EXPECT_EQ(Scalar("SELECT deleted_at = to_timestamp(1750000003) FROM project WHERE id = '" + old + "'"), "t");
}

TEST_F(ProjectTest, SubProjectsAndReferenceCounts) {
  std::string p = NewProject("P-9", "Haus");
  EXPECT_EQ(projectQ().CountProjectReferences(ctx_, p).value_or(-1), 0);
  std::string s1 = ids::New(), s2 = ids::New();
  ASSERT_TRUE(
      projectQ()
          .UpsertSubProject(ctx_, {.ID = s2, .ProjectID = p, .SubNo = 2, .CreatedAt = At(1), .UpdatedAt = At(1)})
          .ok());
  ASSERT_TRUE(projectQ()
                  .UpsertSubProject(ctx_, {.ID = s1,
                                           .ProjectID = p,
                                           .SubNo = 1,
                                           .Name = "Keller",
                                           .BillingMode = "separate",
                                           .CreatedAt = At(1),
                                           .UpdatedAt = At(1)})
                  .ok());
  auto clash = projectQ().UpsertSubProject(
      ctx_, {.ID = ids::New(), .ProjectID = p, .SubNo = 1, .CreatedAt = At(1), .UpdatedAt = At(1)});
  EXPECT_EQ(SqlState(clash.error()), "23505");
  auto list = projectQ().ListSubProjectsByProject(ctx_, {.ProjectID = p, .Limit = 10, .Offset = 0});
  EXPECT_EQ(IDsOf(list.value()), (std::vector<std::string>{s1, s2}));
  EXPECT_EQ(projectQ().CountProjectReferences(ctx_, p).value_or(-1), 2);

  std::string k = ids::New();
  ASSERT_TRUE(projectQ().UpsertContractor(ctx_, {.ID = k, .ProjectID = p, .SubProjectID = s1, .Name = "Erdbau",
                                                 .CreatedAt = At(2), .UpdatedAt = At(2)}).ok());
  EXPECT_EQ(projectQ().CountSubProjectReferences(ctx_, s1).value_or(-1), 1);
  EXPECT_EQ(projectQ().CountSubProjectReferences(ctx_, std::nullopt).value_or(-1), 0);
  EXPECT_EQ(projectQ().CountProjectReferences(ctx_, p).value_or(-1), 3);

  ASSERT_FALSE(projectQ().DeleteSubProject(ctx_, {.ID = s2, .DeletedAt = At(3)}));
  EXPECT_EQ(projectQ().CountSubProjectsByProject(ctx_, p).value_or(-1), 1);
  EXPECT_EQ(projectQ().GetSubProject(ctx_, s2).error(), ErrNoRows);
  EXPECT_EQ(projectQ()
                .UpsertSubProject(ctx_, {.ID = s2, .ProjectID = p, .SubNo = 5, .CreatedAt = At(4), .UpdatedAt = At(4)})
                .error(),
            ErrNoRows);
  EXPECT_EQ(projectQ().ListSubProjectLabels(ctx_, {s2}).value().size(), 1u);
  auto forProjects = projectQ().ListSubProjectsForProjects(ctx_, {p});
  ASSERT_EQ(forProjects->size(), 1u);
  EXPECT_EQ(forProjects->front().Name, "Keller");
}

TEST_F(ProjectTest, ParticipantsByCompanyAndByContactAreTwoRows) {
  std::string p = NewProject("P-1", "Haus");
  std::string firm = NewCompany("Statik Plan");
  std::string person = NewContact(firm, "Lea", "Statik");
  std::string boss = NewEmployee("Leiter", "Max");
  const projectstore::sql::Queries participants(*pool_);
  auto add = [&](std::string role, std::optional<std::string> company, std::optional<std::string> contact,
                 std::optional<std::string> employee) {
    std::string id = ids::New();
    auto r = participants.UpsertProjectParticipant(ctx_, {.ID = id, .ProjectID = p, .RoleID = role,
                                                          .CompanyID = company, .ContactID = contact,
                                                          .EmployeeID = employee, .CreatedAt = At(1),
                                                          .UpdatedAt = At(1)});
    return r.ok() ? id : "error " + SqlState(r.error());
  };
  std::string as_company = add("trade:201", firm, std::nullopt, std::nullopt);
  std::string as_contact = add("trade:201", firm, person, std::nullopt);
  EXPECT_EQ(add("trade:201", firm, person, std::nullopt), "error 23505");
  EXPECT_EQ(add("trade:201", std::nullopt, person, std::nullopt), "error 23514");
  std::string own = add("trade:000", std::nullopt, std::nullopt, boss);
  Exec("INSERT INTO lookup_group (code, name) VALUES ('other', 'Other') ON CONFLICT DO NOTHING");
  Exec("INSERT INTO lookup_value (id, group_code, name, sort_order) VALUES ('other:x', 'other', 'X', 999)");
  std::string outside = add("other:x", firm, std::nullopt, std::nullopt);

  EXPECT_EQ(participants.CountProjectParticipants(ctx_, p).value_or(-1), 4);
  auto list = projectQ().ListProjectParticipants(ctx_, {.ProjectID = p, .Limit = 10, .Offset = 0});
  ASSERT_TRUE(list.ok()) << list.error().message();
  ASSERT_EQ(list->size(), 4u);
  // Sort order 0 first: the employee ("Allgemein ...") and the role outside
  // "trade" (named by its id), by role name; then the two rows of one role,
  // by company name and id.
  EXPECT_EQ((*list)[0].ID, own);
  EXPECT_EQ((*list)[0].EmployeeName, "Max Leiter");
  EXPECT_EQ((*list)[1].ID, outside);
  EXPECT_EQ((*list)[1].RoleName, "other:x");
  EXPECT_EQ((*list)[1].RoleSortOrder, 0);
  EXPECT_EQ((*list)[2].ID, std::min(as_company, as_contact));
  EXPECT_EQ((*list)[3].ID, std::max(as_company, as_contact));
  auto withContact = participants.GetProjectParticipant(ctx_, as_contact);
  EXPECT_EQ(withContact->ContactName, "Lea Statik");
  EXPECT_EQ(withContact->CompanyName, "Statik Plan");

  auto roles = protocolpeople::sql::Queries(*pool_).ListProjectParticipantRoles(ctx_, p);
  ASSERT_EQ(roles->size(), 4u);
  EXPECT_EQ(roles->back().RoleCode, "201");

  // After a soft delete the same party can take the role again.
  ASSERT_FALSE(participants.DeleteProjectParticipant(ctx_, {.ID = as_contact, .DeletedAt = At(2)}));
  EXPECT_EQ(participants.GetProjectParticipant(ctx_, as_contact).error(), ErrNoRows);
  EXPECT_NE(add("trade:201", firm, person, std::nullopt).substr(0, 5), "error");
}

}  // namespace
}  // namespace daze::querytest
