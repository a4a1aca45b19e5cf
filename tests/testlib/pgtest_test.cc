// Tests of the test databases on the real cluster: a fresh one owned by the application
// role with the extensions, and a template prepared once per version.
#include "testlib/pgtest.h"

#include <gtest/gtest.h>

namespace daze::pgtest {
namespace {

TEST(PgTest, FreshDatabaseIsOwnedByTheAppRoleAndHasTheExtensions) {
  auto db = Fresh();
  ASSERT_TRUE(db.ok()) << db.error().message();
  auto who = QueryValue((*db)->Dsn(), "SELECT current_user || ':' || rolsuper FROM pg_roles WHERE rolname = current_user");
  ASSERT_TRUE(who.ok()) << who.error().message();
  EXPECT_EQ(*who, "daze:false");
  auto ext = QueryValue((*db)->Dsn(), "SELECT string_agg(extname, ',' ORDER BY extname) FROM pg_extension");
  EXPECT_EQ(*ext, "btree_gist,pg_trgm,plpgsql,unaccent");
  EXPECT_FALSE(Exec((*db)->Dsn(), "CREATE TABLE t (id int)"));
}

TEST(PgTest, TemplatesArePreparedOncePerVersion) {
  int calls = 0;
  Template t{"pgtest_tmpl", "v1", [&](const std::string& dsn) {
               ++calls;
               return Exec(dsn, "CREATE TABLE marker (v text); INSERT INTO marker VALUES ('v1')");
             }};
  auto a = Fresh(&t);
  ASSERT_TRUE(a.ok()) << a.error().message();
  auto b = Fresh(&t);
  ASSERT_TRUE(b.ok()) << b.error().message();
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(*QueryValue((*b)->Dsn(), "SELECT v FROM marker"), "v1");
  EXPECT_NE((*a)->name(), (*b)->name());
}

}  // namespace
}  // namespace daze::pgtest
