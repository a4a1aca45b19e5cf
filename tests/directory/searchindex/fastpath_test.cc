// The match of the search (the trigram index, and the threshold steps over
// the rewritten statement where the index cannot serve) against the
// statement as first written: equal rows in equal order for every query,
// kind set, viewer and limit, over a few thousand generated entries and over
// the realistic corpus of 10,000; the index following every committed
// write, and only committed ones; and the pruning of removed keys, after
// which an index that might have missed one loads afresh.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <thread>

#include "../../domains/login/fixture.h"
#include "base/ids/ids.h"
#include "data/dbx/dbx.h"
#include "data/dbx/tx.h"
#include "directory/searchindex/index.h"
#include "directory/searchindex/searchindex.h"
#include "testlib/dbtest.h"
#include "testlib/searchcorpus.h"

namespace daze::searchindex {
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
                            // One text under many ids: a tie in everything but
                            // kind and id, across every page edge; ids alike in
                            // their first half, and hex letters against digits.
                            R"sql(
      INSERT INTO search_document (entity_type, entity_id, text, text_hash, updated_at)
      SELECT (ARRAY['company', 'contact'])[1 + i % 2],
             (CASE i % 3 WHEN 0 THEN '0000000a-0000-0000-'
                         WHEN 1 THEN '00000009-0000-0000-'
                         ELSE 'f0000000-0000-0000-' END
              || lpad(to_hex(i * 7919 % 65536), 4, '0') || '-' || lpad(to_hex(i * 104729), 12, '0'))::uuid,
             'Quaderstein Zeile', '', now()
      FROM generate_series(1, 130) i)sql",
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

std::string Describe(const searchindex::sql::SearchDocumentsLexicalRow& r) {
  return fmt::format("{}/{} ws={} rank={} sim={} all={} doc={} dir={} party={} status={} project={} at={}",
                     r.EntityType, r.EntityID, r.WordSim, r.FtsRank, r.TrgmSim, r.AllTerms, r.DocType,
                     r.Direction, r.RecipientName, r.InvoiceStatus, r.ProjectNumber,
                     r.UpdatedAt.time_since_epoch().count());
}

struct Case {
  std::string where;
  searchindex::sql::SearchDocumentsLexicalParams p;
};

// The first difference of each case that has one, the cases shared by the
// pool's connections; counts the full pages whose last row sits exactly on
// a step of the threshold ladder. The reference statement orders every
// match down to kind and id, so its rows at a lower limit are the first
// rows at a higher one: cases that differ in the limit alone share one
// reference read, at the highest of their limits.
std::vector<std::string> Differences(const Context& ctx, dbx::Pool& pool, const std::vector<Case>& cases,
                                     std::atomic<int>* at_step_tie) {
  struct Group {
    searchindex::sql::SearchDocumentsLexicalParams widest;
    std::vector<const Case*> cases;
  };
  std::vector<Group> groups;
  for (const Case& c : cases) {
    auto same = std::find_if(groups.begin(), groups.end(), [&](const Group& g) {
      auto p = g.widest;
      p.Lim = c.p.Lim;
      return p == c.p;
    });
    if (same == groups.end()) {
      groups.push_back({c.p, {&c}});
    } else {
      same->widest.Lim = std::max(same->widest.Lim, c.p.Lim);
      same->cases.push_back(&c);
    }
  }
  auto check = [&](const Case& c, const std::vector<searchindex::sql::SearchDocumentsLexicalRow>& reference) {
    const std::vector<searchindex::sql::SearchDocumentsLexicalRow> want(
        reference.begin(), reference.begin() + std::min<size_t>(reference.size(), c.p.Lim));
    auto got = LexicalRows(ctx, pool, c.p);
    if (!got.ok()) return got.error().message();
    if (got->size() != want.size()) return fmt::format("{} rows, want {}", got->size(), want.size());
    for (size_t i = 0; i < want.size(); ++i) {
      const auto &w = want[i], &g = (*got)[i];
      if (Describe(g) != Describe(w) || g.Text != w.Text) {
        return fmt::format("row {}: {}, want {}", i, Describe(g), Describe(w));
      }
    }
    if (static_cast<int>(want.size()) == c.p.Lim) {
      const double last = want.back().WordSim;
      *at_step_tie += last == 1.0 || last == 0.75 || last == 0.5;
    }
    return std::string();
  };
  std::atomic<size_t> next{0};
  std::mutex mu;
  std::vector<std::string> differences;
  auto differ = [&](const Case& c, const std::string& d) {
    std::lock_guard<std::mutex> lock(mu);
    differences.push_back(c.where + ": " + d);
  };
  std::vector<std::thread> workers;
  for (int w = 0; w < 4; ++w) {
    workers.emplace_back([&] {
      for (size_t i = next++; i < groups.size(); i = next++) {
        auto reference = searchcorpus::ReferenceRows(ctx, pool, groups[i].widest);
        for (const Case* c : groups[i].cases) {
          std::string d = reference.ok() ? check(*c, *reference) : "reference: " + reference.error().message();
          if (!d.empty()) differ(*c, d);
        }
      }
    });
  }
  for (auto& t : workers) t.join();
  return differences;
}

struct Scope {
  const char* name;
  std::set<std::string> kinds;
  Viewer viewer;
};

// The widest view first.
std::vector<Scope> Scopes(const std::string& manager) {
  const std::set<std::string> all(kKinds.begin(), kKinds.end());
  return {
      {"finance", all, {.doc_types = {"invoice", "protocol"}}},
      {"finance read", all, {.doc_types = {"invoice", "protocol"}, .financial_doc_types = {"invoice"}, .finance_read = true}},
      {"no finance", all, {.doc_types = {"invoice", "protocol"}, .financial_doc_types = {"invoice"}}},
      {"manager",
       {"document", "project"},
       {.doc_types = {"invoice", "protocol"}, .financial_doc_types = {"invoice"}, .employee_id = manager}},
      {"protocols only",
       {"contact", "document"},
       {.doc_types = {"protocol"}}},
  };
}

// Every query under every scope: the widest at each of the limits, the
// others at the default.
std::vector<Case> Cases(const std::vector<std::string>& queries, const std::vector<Scope>& scopes,
                        const std::vector<int>& limits) {
  std::vector<Case> cases;
  for (const std::string& q : queries) {
    for (const Scope& s : scopes) {
      for (int lim : &s == &scopes.front() ? limits : std::vector<int>{20}) {
        cases.push_back({fmt::format("query {:?}, {}, limit {}", q, s.name, lim),
                         LexicalParams(q, s.kinds, lim, s.viewer)});
      }
    }
  }
  return cases;
}

TEST_F(FastPathTest, EqualsTheFirstStatementRowForRow) {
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
      "Quxzvb", "Zwischenzählerstand",
      // a tie decided by kind and id alone
      "Quaderstein", "Quadersteine Zeile",
      // exclusions only (every text without the word matches), stop words
      // only, a stem far from its spelling
      "-Glas", "-Baustelle -Linz", "und der die", "Häuser"};
  // Result limits for statement limits of 4, 20, 80 and 100 under the widest
  // view; the narrower views at the default.
  const std::vector<Case> cases = Cases(queries, Scopes(*manager_), {1, 5, 20, 25});
  std::atomic<int> at_step_tie{0};
  for (const std::string& d : Differences(ctx_, *pool_, cases, &at_step_tie)) ADD_FAILURE() << d;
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
  const Viewer viewer{.doc_types = {"invoice", "protocol"}};
  auto cold = Service(*pool_).Search(ctx_, "Baustelle Linz", {}, 20, viewer);
  auto warmed = Service(**warm).Search(ctx_, "Baustelle Linz", {}, 20, viewer);
  ASSERT_TRUE(cold.ok() && warmed.ok());
  ASSERT_EQ(cold->size(), warmed->size());
  for (size_t i = 0; i < cold->size(); ++i) EXPECT_EQ((*cold)[i].EntityID, (*warmed)[i].EntityID);
}

}  // namespace
}  // namespace daze::searchindex

namespace daze::searchindex {
namespace {

// The realistic corpus at 10,000 entries: invoices of up to 60 lines, ties
// of a thousand rows and more at one similarity.
TEST(FastPathRealisticTest, EqualsTheFirstStatementRowForRowAtTenThousand) {
  const Context ctx = Context::Background();
  auto db = dbtest::Migrated();
  ASSERT_TRUE(db.ok()) << db.error().message();
  auto pool = dbtest::OpenPool(**db);
  ASSERT_TRUE(pool.ok()) << pool.error().message();
  auto filled = searchcorpus::FillRealistic(ctx, **pool, 10000, 20240601);
  ASSERT_TRUE(filled.ok()) << filled.error().message();
  ASSERT_FALSE(filled->managers.empty());
  std::vector<std::string> queries;
  for (const auto& q : searchcorpus::kQueries) queries.emplace_back(q.text);
  for (const char* q : {"Baustelle", "Estrich", "open", "Linz", "Zahlbar binnen", "Huber & Söhne", "-Glas", "m²"}) {
    queries.emplace_back(q);
  }
  std::atomic<int> at_step_tie{0};
  for (const std::string& d : Differences(ctx, **pool, Cases(queries, Scopes(filled->managers.front()), {1, 20, 25}),
                                          &at_step_tie)) {
    ADD_FAILURE() << d;
  }
}

// The index follows the table: what a search finds is what the statement
// finds at that moment, after writes, updates, removals, a write that
// commits after a search began looking, and a write rolled back.
class IndexFollowsWritesTest : public querytest::QueriesTest {
 protected:
  void SetUp() override {
    QueriesTest::SetUp();
    ASSERT_TRUE(searchcorpus::FillRealistic(ctx_, *pool_, 300, 3).ok());
  }

  Error Write(dbx::DBTX& db, const std::string& id, const std::string& text) {
    return Indexer(dbx::Handle(db)).Upsert(ctx_, {.EntityType = "company", .EntityID = id, .Text = text,
                                                  .UpdatedAt = SysTime(std::chrono::seconds(1750000000))});
  }

  // The rows of the search for `query`, checked against the statement.
  std::vector<searchindex::sql::SearchDocumentsLexicalRow> Find(const std::string& query) {
    const Viewer v{.doc_types = {"invoice", "protocol"}};
    const auto p = LexicalParams(query, {kKinds.begin(), kKinds.end()}, 20, v);
    auto got = LexicalRows(ctx_, *pool_, p);
    auto want = searchcorpus::ReferenceRows(ctx_, *pool_, p);
    EXPECT_TRUE(got.ok() && want.ok());
    if (!got.ok() || !want.ok()) return {};
    EXPECT_EQ(*got, *want) << query;
    return *got;
  }

  static bool Has(const std::vector<searchindex::sql::SearchDocumentsLexicalRow>& rows, const std::string& id) {
    return std::any_of(rows.begin(), rows.end(), [&](const auto& r) { return r.EntityID == id; });
  }

  Error Remove(const std::string& id) { return Indexer(dbx::Handle(*pool_)).Delete(ctx_, "company", id); }

  int64_t Number(const std::string& sql) {
    const std::string v = Scalar(sql);
    EXPECT_FALSE(v.starts_with("error")) << v;
    return v.starts_with("error") ? -1 : std::stoll(v);
  }
  // The stamps of the removed keys of `id`, lowest first, as text.
  std::string GoneStamps(const std::string& id) {
    return Scalar("SELECT COALESCE(string_agg(rev::text, ' ' ORDER BY rev), '') FROM search_document_gone "
                  "WHERE entity_id = '" + id + "'");
  }

  int64_t Prune(const PruneOptions& opts = {}) {
    auto n = PruneRemovedKeys(ctx_, *pool_, opts);
    EXPECT_TRUE(n.ok()) << n.error().message();
    return n.ok() ? *n : -1;
  }
  // Makes the pruning's mark older than the retention, as if the hour had passed.
  void AgeMark() {
    auto n = pool_->Exec(ctx_, "UPDATE search_document_prune SET marked_at = now() - interval '61 minutes'");
    ASSERT_TRUE(n.ok()) << n.error().message();
  }

  // The index of the last search holds as many rows as the table.
  void ExpectIndexHoldsTheTable() {
    EXPECT_EQ(Counts().entries, Number("SELECT count(*) FROM search_document"));
  }
};

TEST_F(IndexFollowsWritesTest, SeesEveryCommittedWriteAndNothingElse) {
  // Misspelled queries: the rows match by trigrams alone, so only the index
  // can bring them (the full-text words would find a row the index lacks,
  // and the search would fall back to the statement).
  const std::string a = ids::New(), b = ids::New();
  EXPECT_FALSE(Has(Find("Quarzsandwrk"), a));  // the index is loaded now
  const IndexCounts before = Counts();

  ASSERT_FALSE(Write(*pool_, a, "Quarzsandwerk Oberdorf"));
  EXPECT_TRUE(Has(Find("Quarzsandwrk"), a));

  ASSERT_FALSE(Write(*pool_, a, "Kieswerk Unterdorf"));
  EXPECT_FALSE(Has(Find("Quarzsandwrk"), a));
  EXPECT_TRUE(Has(Find("Kieswrk Unterdorf"), a));

  ASSERT_FALSE(Indexer(dbx::Handle(*pool_)).Delete(ctx_, "company", a));
  EXPECT_FALSE(Has(Find("Kieswrk Unterdorf"), a));
  ASSERT_FALSE(Write(*pool_, a, "Kieswerk Unterdorf"));  // back after its removal
  EXPECT_TRUE(Has(Find("Kieswrk Unterdorf"), a));

  // A transaction that wrote before a search looked but commits after it.
  {
    auto tx = pool_->Begin(ctx_);
    ASSERT_TRUE(tx.ok());
    ASSERT_FALSE(Write(**tx, b, "Zementwerk Mitteldorf"));
    EXPECT_FALSE(Has(Find("Zementwrk Mitteldorf"), b));
    ASSERT_FALSE((*tx)->Commit(ctx_));
  }
  EXPECT_TRUE(Has(Find("Zementwrk Mitteldorf"), b));

  // Rolled back: neither the write nor the removal.
  const std::string gone = ids::New();
  {
    auto tx = pool_->Begin(ctx_);
    ASSERT_TRUE(tx.ok());
    ASSERT_FALSE(Write(**tx, gone, "Zementwerk Hinterdorf"));
    ASSERT_FALSE(Indexer(dbx::Handle(**tx)).Delete(ctx_, "company", b));
    ASSERT_FALSE((*tx)->Rollback(ctx_));
  }
  auto rows = Find("Zementwrk Mitteldorf");
  EXPECT_TRUE(Has(rows, b));
  EXPECT_FALSE(Has(Find("Zementwrk Hinterdorf"), gone));

  // Rows written straight into the table, as a restore or a migration would.
  const std::string c = ids::New();
  auto n = pool_->Exec(ctx_, "INSERT INTO search_document (entity_type, entity_id, text, text_hash, updated_at) "
                             "VALUES ('contact', '" + c + "', 'Ziegelwerk Vorderdorf', '', now())");
  ASSERT_TRUE(n.ok()) << n.error().message();
  EXPECT_TRUE(Has(Find("Ziegelwrk Vorderdorf"), c));
  n = pool_->Exec(ctx_, "UPDATE search_document SET entity_id = gen_random_uuid() WHERE entity_id = '" + c + "'");
  ASSERT_TRUE(n.ok()) << n.error().message();
  rows = Find("Ziegelwrk Vorderdorf");
  EXPECT_FALSE(Has(rows, c));
  EXPECT_EQ(std::count_if(rows.begin(), rows.end(), [](const auto& r) { return r.Text == "Ziegelwerk Vorderdorf"; }),
            1);
  // Its text changed in place, with no new revision of the statement's own.
  n = pool_->Exec(ctx_, "UPDATE search_document SET text = 'Kalkwerk Vorderdorf' WHERE text = 'Ziegelwerk Vorderdorf'");
  ASSERT_TRUE(n.ok()) << n.error().message();
  EXPECT_FALSE(Has(Find("Ziegelwrk Vorderdorf"), c));
  rows = Find("Kalkwrk Vorderdorf");
  EXPECT_EQ(std::count_if(rows.begin(), rows.end(), [](const auto& r) { return r.Text == "Kalkwerk Vorderdorf"; }), 1);

  // All of it served by the index as loaded at first.
  const IndexCounts after = Counts();
  EXPECT_EQ(after.loads, before.loads);
  EXPECT_EQ(after.misses, before.misses);
}

// The removed keys are forgotten once the transactions that wrote them ended
// before a mark that has aged past the retention.
TEST_F(IndexFollowsWritesTest, PruningForgetsRemovedKeysOfTransactionsEndedBeforeAnAgedMark) {
  const std::string a = ids::New(), b = ids::New(), held = ids::New();
  ASSERT_FALSE(Write(*pool_, a, "Quarzsandwerk Oberdorf"));
  ASSERT_FALSE(Write(*pool_, b, "Kieswerk Unterdorf"));
  ASSERT_FALSE(Remove(a));
  const std::string a_rev = GoneStamps(a);
  ASSERT_FALSE(a_rev.empty());

  // The first run only marks; the mark is not due before the retention.
  EXPECT_EQ(Prune(), 0);
  EXPECT_EQ(GoneStamps(a), a_rev);
  EXPECT_EQ(Prune(), 0);
  EXPECT_EQ(GoneStamps(a), a_rev);
  EXPECT_EQ(Number("SELECT below FROM search_document_prune"), 0);

  // A transaction holding an id stays open while b is removed after it.
  auto open = pool_->Begin(ctx_);
  ASSERT_TRUE(open.ok());
  ASSERT_FALSE(Write(**open, held, "Zementwerk Mitteldorf"));
  ASSERT_FALSE(Remove(b));
  const std::string b_rev = GoneStamps(b);

  // a ended before the mark: forgotten, and the stamp below which keys may
  // be missing rises just past it. b did not: kept.
  AgeMark();
  EXPECT_EQ(Prune(), 1);
  EXPECT_EQ(GoneStamps(a), "");
  EXPECT_EQ(GoneStamps(b), b_rev);
  EXPECT_EQ(Number("SELECT below FROM search_document_prune"), std::stoll(a_rev) + 1);

  // The new mark is the open transaction: b stays while it runs, and once
  // it ended until a mark taken after that has aged.
  for (int round = 0; round < 2; ++round) {
    if (round == 1) {
      ASSERT_FALSE((*open)->Commit(ctx_));
    }
    AgeMark();
    EXPECT_EQ(Prune(), 0) << round;
    EXPECT_EQ(GoneStamps(b), b_rev) << round;
  }
  AgeMark();
  PruneWorker worker(pool_.get());
  EXPECT_FALSE(worker.Work(ctx_, jobs::Job{.kind = worker.Kind()}));
  EXPECT_EQ(GoneStamps(b), "");
  EXPECT_EQ(Number("SELECT below FROM search_document_prune"), std::stoll(b_rev) + 1);
  EXPECT_EQ(Number("SELECT count(*) FROM search_document_gone"), 0);
}

// Many keys: deleted in batches, at most so many per run; a run cut short
// keeps its mark and the next one goes on.
TEST_F(IndexFollowsWritesTest, PruningDeletesInBatches) {
  std::vector<std::string> removed;
  for (int i = 0; i < 5; ++i) {
    removed.push_back(ids::New());
    ASSERT_FALSE(Write(*pool_, removed.back(), fmt::format("Werk {}", i)));
    ASSERT_FALSE(Remove(removed.back()));
  }
  const int64_t top = Number("SELECT max(rev) FROM search_document_gone");
  EXPECT_EQ(Prune(), 0);
  AgeMark();
  const PruneOptions small{.batch = 2, .max_batches = 2};
  EXPECT_EQ(Prune(small), 4);
  EXPECT_EQ(Number("SELECT count(*) FROM search_document_gone"), 1);
  EXPECT_EQ(Prune(small), 1);  // the same mark
  EXPECT_EQ(Number("SELECT count(*) FROM search_document_gone"), 0);
  EXPECT_EQ(Number("SELECT below FROM search_document_prune"), top + 1);
  EXPECT_EQ(Prune(small), 0);  // a new mark, not due yet
}

// An index that last looked before the mark whose keys were forgotten
// loads afresh and so loses the removed row; one that looked since goes on
// from its last look and still sees every removal.
TEST_F(IndexFollowsWritesTest, AfterPruningAnIndexLoadsAfreshOnlyWhenItLookedBeforeTheMark) {
  struct Case {
    const char* name;
    bool look_after_mark;
    int64_t loads;
  };
  for (const Case& c : {Case{"looked before the mark", false, 1}, Case{"looked since the mark", true, 0}}) {
    SCOPED_TRACE(c.name);
    const std::string a = ids::New(), b = ids::New();
    ASSERT_FALSE(Write(*pool_, a, std::string("Quarzsandwerk ") + c.name));
    ASSERT_FALSE(Write(*pool_, b, std::string("Kieswerk ") + c.name));
    EXPECT_TRUE(Has(Find("Quarzsandwrk"), a));
    const IndexCounts before = Counts();

    ASSERT_FALSE(Remove(a));
    // The mark (none yet, or the last case's) is older than the removal:
    // the key stays, and the new mark is newer than it.
    AgeMark();
    (void)Prune();
    EXPECT_NE(GoneStamps(a), "");
    if (c.look_after_mark) {
      EXPECT_FALSE(Has(Find("Quarzsandwrk"), a));
      ExpectIndexHoldsTheTable();
    }
    AgeMark();
    EXPECT_GE(Prune(), 1);
    EXPECT_EQ(GoneStamps(a), "");

    EXPECT_FALSE(Has(Find("Quarzsandwrk"), a));
    ExpectIndexHoldsTheTable();
    EXPECT_EQ(Counts().loads - before.loads, c.loads);
    // And on from here.
    ASSERT_FALSE(Remove(b));
    EXPECT_FALSE(Has(Find("Kieswrk"), b));
    ExpectIndexHoldsTheTable();
    EXPECT_EQ(Counts().loads - before.loads, c.loads);
    EXPECT_EQ(Counts().misses, before.misses);
  }
}

TEST_F(IndexFollowsWritesTest, ManyWritesRebuildTheIndexAndKeepItExact) {
  (void)Find("Werk");
  // More writes than the index keeps beside its bulk, in batches.
  for (int batch = 0; batch < 5; ++batch) {
    Error err = dbx::InTx(ctx_, *pool_, {.name = "test"}, [&](dbx::Tx& tx) -> Error {
      for (int i = 0; i < 1000; ++i) {
        DAZE_RETURN_IF_ERROR(Write(tx, ids::New(), fmt::format("Werk {} Halle {}", batch, i)));
      }
      return Error();
    });
    ASSERT_FALSE(err) << err.message();
    (void)Find(fmt::format("Werk {} Halle", batch));
  }
  (void)Find("Werk");
  (void)Find("Halle 999");
}

}  // namespace
}  // namespace daze::searchindex
