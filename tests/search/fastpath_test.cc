// The fast match (threshold steps over the rewritten statement) against the
// statement as first written, over a few thousand generated entries: equal
// rows in equal order for every query, kind set, viewer and limit.
#include <gtest/gtest.h>

#include "dbx/dbx.h"
#include "search/search.h"
#include "testlib/dbtest.h"
#include "testlib/searchcorpus.h"

namespace daze::search {
namespace {

class FastPathTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    auto db = dbtest::Migrated();
    ASSERT_TRUE(db.ok()) << db.error().message();
    db_ = db->release();
    auto pool = dbtest::OpenPool(*db_);
    ASSERT_TRUE(pool.ok()) << pool.error().message();
    pool_ = pool->release();
    const Context ctx = Context::Background();
    auto filled = searchcorpus::FillRealistic(ctx, *pool_, 2000, 7);
    ASSERT_TRUE(filled.ok()) << filled.error().message();
    ASSERT_FALSE(filled->managers.empty());
    manager_ = new std::string(filled->managers.front());
    ASSERT_FALSE(searchcorpus::FillGenerated(ctx, *pool_, 500));
    // Tie groups at the steps of one word of three letters (four trigrams:
    // word similarity 1, 0.75 and 0.5), longer than any page; texts with
    // the characters identifier queries escape; umlauts and their spellings.
    for (const char* sql : {R"sql(
      INSERT INTO search_document (entity_type, entity_id, text, text_hash, updated_at)
      SELECT (ARRAY['company', 'contact', 'employee'])[1 + i % 3], gen_random_uuid(), t || ' ' || i, '', now()
      FROM generate_series(1, 110) i,
           unnest(ARRAY['Zut Halle', 'Zuta Lager', 'Zu Kran', 'Zut Zuta']) t)sql",
                            R"sql(
      INSERT INTO search_document (entity_type, entity_id, text, text_hash, updated_at)
      SELECT 'company', gen_random_uuid(), t, '', now()
      FROM unnest(ARRAY['Los 2024_0007', 'Los 2024x0007', 'Pfad C:\Bau\2024', 'Pfad C:Bau2024',
                        '50% Anzahlung 2024', '50 Anzahlung 2024', 'Größe Straße', 'Groesse Strasse',
                        'Thomas Müller', 'Thomas Mueller', 'Müller-Lüdenscheidt']) t)sql",
                            "ANALYZE search_document"}) {
      auto n = pool_->Exec(ctx, sql);
      ASSERT_TRUE(n.ok()) << n.error().message();
    }
  }

  static void TearDownTestSuite() {
    delete pool_;
    delete db_;
    delete manager_;
  }

  static pgtest::Database* db_;
  static dbx::Pool* pool_;
  static std::string* manager_;
  const Context ctx_ = Context::Background();
};

pgtest::Database* FastPathTest::db_ = nullptr;
dbx::Pool* FastPathTest::pool_ = nullptr;
std::string* FastPathTest::manager_ = nullptr;

std::string Describe(const db::SearchDocumentsLexicalRow& r) {
  return fmt::format("{}/{} ws={} rank={} sim={} all={} doc={} dir={} party={} status={} project={} at={}",
                     r.EntityType, r.EntityID, r.WordSim, r.FtsRank, r.TrgmSim, r.AllTerms, r.DocType,
                     r.Direction, r.RecipientName, r.InvoiceStatus, r.ProjectNumber,
                     r.UpdatedAt.time_since_epoch().count());
}

TEST_F(FastPathTest, EqualsTheFirstStatementRowForRow) {
  struct Scope {
    const char* name;
    std::set<std::string> kinds;
    Viewer viewer;
  };
  const std::set<std::string> all(kKinds.begin(), kKinds.end());
  const std::vector<Scope> scopes = {
      {"finance", all, {.doc_types = {"invoice", "protocol"}, .financial_doc_types = {"invoice"}, .finance_read = true}},
      {"no finance", all, {.doc_types = {"invoice", "protocol"}, .financial_doc_types = {"invoice"}}},
      {"manager",
       {"document", "project"},
       {.doc_types = {"invoice", "protocol"}, .financial_doc_types = {"invoice"}, .employee_id = *manager_}},
      {"protocols only",
       {"contact", "document"},
       {.doc_types = {"protocol"}, .financial_doc_types = {"invoice"}, .finance_read = true}},
  };
  const std::vector<std::string> queries = {
      // prefixes and words
      "Mül", "Schm", "Haupt", "Bau", "Zut", "Zuta", "Müller", "Kindergarten", "Dachsanierung", "Baustelle",
      // several words and phrases
      "Thomas Müller", "Elektro Huber", "Dachsanierung Linz", "\"Baubesprechung Nr\"", "Zut Zuta",
      "Fenster -Glas", "Holz or Stahl", "Baustelle sauber halten",
      // misspellings and other spellings
      "Baumeistr", "Mueller", "Hauptstrasse", "Groesse", "Größe", "Straße", "Weissenböck",
      // numbers and identifiers
      "RE-2023-0042", "2021-014", "4020", "2024_0007", "C:\\Bau\\2024", "50%", "+43 664",
      // words nobody wrote
      "Quxzvb", "Zwischenzählerstand"};
  // Result limits for statement limits of 4, 20, 80 and 100 under the widest
  // view; the narrower views at the default.
  const std::vector<int> limits = {1, 5, 20, 25}, default_limit = {20};

  int at_step_tie = 0;
  for (const std::string& q : queries) {
    for (const Scope& s : scopes) {
      for (int lim : &s == &scopes.front() ? limits : default_limit) {
        const db::SearchDocumentsLexicalParams p = LexicalParams(q, s.kinds, lim, s.viewer);
        const std::string where = fmt::format("query {:?}, {}, limit {}", q, s.name, lim);
        auto want = searchcorpus::ReferenceRows(ctx_, *pool_, p);
        ASSERT_TRUE(want.ok()) << where << ": " << want.error().message();
        auto got = LexicalRows(ctx_, *pool_, p);
        ASSERT_TRUE(got.ok()) << where << ": " << got.error().message();
        ASSERT_EQ(got->size(), want->size()) << where;
        for (size_t i = 0; i < want->size(); ++i) {
          const auto &w = (*want)[i], &g = (*got)[i];
          ASSERT_EQ(Describe(g), Describe(w)) << where << ", row " << i;
          ASSERT_EQ(g.Text, w.Text) << where << ", row " << i;
        }
        if (static_cast<int>(want->size()) == p.Lim) {
          const double last = want->back().WordSim;
          at_step_tie += last == 1.0 || last == 0.75 || last == 0.5;
        }
      }
    }
  }
  // The table reaches pages that end exactly on a step's threshold.
  EXPECT_GT(at_step_tie, 0);
}

TEST_F(FastPathTest, SearchIsTheSameOnAConnectionWarmedUp) {
  // The warm-up is harmless where the configuration is missing and loads
  // the dictionaries where it exists.
  auto empty = pgtest::Fresh();
  ASSERT_TRUE(empty.ok()) << empty.error().message();
  auto bare = dbx::Pool::OpenUnmigrated(ctx_, (*empty)->Dsn(), dbx::PoolConfig{1, 1, {}, {}, std::string(kWarmUp)});
  ASSERT_TRUE(bare.ok()) << bare.error().message();
  auto ping = (*bare)->Exec(ctx_, "SELECT 1");
  EXPECT_TRUE(ping.ok()) << ping.error().message();

  auto warm = dbx::Pool::OpenUnmigrated(ctx_, db_->Dsn(), dbx::PoolConfig{1, 1, {}, {}, std::string(kWarmUp)});
  ASSERT_TRUE(warm.ok()) << warm.error().message();
  const Viewer viewer{.doc_types = {"invoice", "protocol"}, .financial_doc_types = {"invoice"}, .finance_read = true};
  auto cold = Service(*pool_).Search(ctx_, "Baustelle Linz", {}, 20, viewer);
  auto warmed = Service(**warm).Search(ctx_, "Baustelle Linz", {}, 20, viewer);
  ASSERT_TRUE(cold.ok() && warmed.ok());
  ASSERT_EQ(cold->size(), warmed->size());
  for (size_t i = 0; i < cold->size(); ++i) EXPECT_EQ((*cold)[i].EntityID, (*warmed)[i].EntityID);
}

}  // namespace
}  // namespace daze::search
