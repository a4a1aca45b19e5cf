// The choice of the template that prints a printable on a real database:
// the series' own template, then the project, company, category and default
// assignments, then the built-in one.
#include <gtest/gtest.h>

#include "../templatestore/fixture.h"
#include "domains/documents/doccore/printable.h"
#include "domains/documents/doccore/templates.h"
#include "domains/documents/templatestore/templatestore.h"
#include "fixture.h"
#include "print/builtins/builtin.h"
#include "print/render/codec.h"

namespace daze::doccore {
namespace {

using templatestoretest::StoreTemplateJSON;

class ResolveDB : public ServiceDB {
 protected:
  TemplateService svc() { return TemplateService(*pool_, nullptr); }
  templatestore::TemplateStore store() { return templatestore::TemplateStore(*pool_); }
  templatestore::sql::DocumentTemplate MustCreate(const std::string& kind, const std::string& name,
                                                  const std::string& json) {
    return templatestoretest::MustCreate(ctx_, store(), kind, name, json);
  }
};

TEST_F(ResolveDB, ResolutionOrder) {
  const std::string project = NewProject(), company = NewCompany();
  auto tpl = [&](const std::string& kind, const std::string& marker) {
    return MustCreate(kind, marker, StoreTemplateJSON(kind, "", "marker-" + marker)).ID;
  };
  auto assign = [&](templatestore::AssignmentInput in) {
    auto a = store().CreateAssignment(ctx_, in);
    EXPECT_TRUE(a.ok()) << a.error().message();
  };
  const std::string series = ids::New();
  Exec("INSERT INTO protocol_series (id, project_id, title, created_at, updated_at) VALUES ('" + series + "', '" +
       project + "', 'Baubesprechung', now(), now())");
  // Which template prints: its author marker, "builtin" for the built-in one.
  auto printedBy = [&](const Printable& p) -> std::string {
    auto f = svc().Freeze(ctx_, p);
    if (!f.ok()) return Outcome(f);
    const std::string json = *render::Marshal(f->Template);
    for (const char* m : {"series", "project", "company", "category", "default", "removed"}) {
      if (json.find(std::string("\"marker-") + m + "\"") != std::string::npos) return m;
    }
    return "builtin";
  };
  const Printable protocol{.Kind = "protocol", .ProjectID = project, .SeriesID = series};
  const Printable invoice{.Kind = "invoice", .ProjectID = project, .CompanyID = company,
                          .CategoryID = "protocol_category:baustelle"};
  EXPECT_EQ(printedBy(protocol), "builtin");
  EXPECT_EQ(printedBy(invoice), "builtin");

  assign({.DocType = "protocol", .TemplateID = tpl("protocol", "default")});
  EXPECT_EQ(printedBy(protocol), "default");
  // The category of the printable (an issued protocol's view), else the series'.
  assign({.DocType = "protocol", .CategoryID = "protocol_category:baustelle", .TemplateID = tpl("protocol", "category")});
  EXPECT_EQ(printedBy(protocol), "default");
  Printable issued = protocol;
  issued.CategoryID = "protocol_category:baustelle";
  EXPECT_EQ(printedBy(issued), "category");
  Exec("UPDATE protocol_series SET category_id = 'protocol_category:baustelle' WHERE id = '" + series + "'");
  EXPECT_EQ(printedBy(protocol), "category");
  assign({.DocType = "protocol", .ProjectID = project, .TemplateID = tpl("protocol", "project")});
  EXPECT_EQ(printedBy(protocol), "project");
  const std::string own = tpl("protocol", "series");
  Exec("UPDATE protocol_series SET template_id = '" + own + "' WHERE id = '" + series + "'");
  EXPECT_EQ(printedBy(protocol), "series");
  // A removed template at any level is skipped.
  ASSERT_FALSE(store().DeleteTemplate(ctx_, own));
  EXPECT_EQ(printedBy(protocol), "project");

  // Invoices never look at categories.
  assign({.DocType = "invoice", .CategoryID = "protocol_category:baustelle", .TemplateID = tpl("invoice", "category")});
  EXPECT_EQ(printedBy(invoice), "builtin");
  assign({.DocType = "invoice", .CompanyID = company, .TemplateID = tpl("invoice", "company")});
  EXPECT_EQ(printedBy(invoice), "company");
  const std::string by_project = tpl("invoice", "project");
  assign({.DocType = "invoice", .ProjectID = project, .TemplateID = by_project});
  EXPECT_EQ(printedBy(invoice), "project");
  // An assigned template that no longer validates fails instead of falling through.
  Exec("UPDATE document_template SET template = jsonb_set(template, '{theme}', '\"gone\"') WHERE id = '" +
       by_project + "'");
  EXPECT_EQ(printedBy(invoice), "template is invalid: unknown theme \"gone\"");

  // Work-time statements print with the built-in template without a query:
  // a cancelled context fails every statement.
  auto [cancelled, cancel] = WithCancel(ctx_);
  cancel();
  EXPECT_FALSE(Outcome(svc().Freeze(cancelled, protocol)) == "ok");
  auto worktime = svc().Freeze(cancelled, Printable{.Kind = "worktime", .Record = builtins::Worktime{}});
  ASSERT_TRUE(worktime.ok()) << worktime.error().message();
  EXPECT_EQ(*render::Marshal(worktime->Template), *render::Marshal(*builtins::Builtin("worktime")));
}

}  // namespace
}  // namespace daze::doccore
