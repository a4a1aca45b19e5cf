// What the document core reads of a document's project, through the
// projects' store.
#include "domains/documents/doccore/project_facts.h"

#include <gtest/gtest.h>

#include "base/core/errors.h"
#include "base/ids/ids.h"
#include "fixture.h"

namespace daze::doccore {
namespace {

// Facts are read only for projects that exist and are not deleted.
TEST_F(ServiceDB, ProjectFactsOfLiveProjectsOnly) {
  const std::string live = NewProject();
  const std::string deleted = NewProject();
  Exec("UPDATE project SET number = 'P-7', name = 'Schule' WHERE id = '" + live + "'");
  // Only the deletion time is set; the row is still there, so the query has to exclude it.
  Exec("UPDATE project SET deleted_at = now() WHERE id = '" + deleted + "'");
  struct Case {
    const char* name;
    std::string id;
    bool found;
  };
  for (const Case& c : {Case{"live", live, true}, Case{"deleted", deleted, false}, Case{"unknown", ids::New(), false}}) {
    Result<projectFacts> got = readProjectFacts(ctx_, q().db(), c.id);
    if (!c.found) {
      ASSERT_FALSE(got.ok()) << c.name;
      // A deleted project and an unknown id give the same error, which callers can test for as a
      // missing row.
      EXPECT_TRUE(Is(got.error(), ErrNoRows)) << c.name << ": " << got.error().message();
      continue;
    }
    // Asserted before the result is dereferenced, as it has no value after an error.
    ASSERT_TRUE(got.ok()) << c.name << ": " << got.error().message();
    EXPECT_EQ(got->Number, "P-7");
    EXPECT_EQ(got->Name, "Schule");
  }
}

}  // namespace
}  // namespace daze::doccore
