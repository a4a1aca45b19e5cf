// Latency of the global search over a generated corpus of 100,000 index rows
// (companies, contacts, projects and protocol items with German words,
// street names, places and numbers). Reports p50 and p99 in milliseconds over
// a mix of word, misspelled and identifier queries. Needs the test cluster's
// environment (DAZE_TEST_PGHOST, ...), e.g. from a shell that sourced it.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <vector>

#include "search/search.h"
#include "testlib/dbtest.h"

namespace daze::search {
namespace {

constexpr int kCorpus = 100000;

// Rows of plausible texts, reproducible through setseed.
constexpr const char* kFill = R"sql(
SELECT setseed(0.42);
WITH w AS (
  SELECT
    ARRAY['Baumeister','Zimmerei','Dachdecker','Spenglerei','Elektro','Installateur','Fliesenleger',
          'Malerei','Tischlerei','Schlosserei','Glaserei','Bodenleger','Trockenbau','Fassadenbau',
          'Gerüstbau','Erdbau','Holzbau','Betonbau','Sanierung','Planung','Haustechnik','Heizung',
          'Lüftung','Sanitär','Photovoltaik','Wärmedämmung','Abbruch','Pflasterung','Statik',
          'Vermessung'] AS trade,
    ARRAY['Gruber','Huber','Bauer','Wagner','Müller','Pichler','Steiner','Moser','Mayer','Hofer',
          'Leitner','Berger','Fuchs','Eder','Fischer','Schmid','Winkler','Weber','Schwarz','Maier',
          'Schneider','Reiter','Mayr','Schmidt','Wimmer','Egger','Brunner','Lang','Baumgartner',
          'Auer','Binder','Lechner','Wolf','Wallner','Aigner','Ebner','Koller','Lehner','Haas',
          'Schuster','Köhler','Schäfer','Krüger','Zimmermann','Hoffmann','Koch','Richter','Klein'] AS name,
    ARRAY['Anna','Maria','Elisabeth','Katharina','Sophie','Lena','Johanna','Eva','Julia','Sarah',
          'Thomas','Michael','Andreas','Stefan','Christian','Markus','Martin','Peter','Josef','Franz',
          'Lukas','Florian','Daniel','Johann','Georg','Matthias','Wolfgang','Alexander','Tobias','Jakob'] AS first,
    ARRAY['Hauptstraße','Bahnhofstraße','Kirchengasse','Schulweg','Lindenallee','Gartenstraße',
          'Mühlweg','Wiener Straße','Grazer Straße','Dorfplatz','Bergstraße','Feldgasse','Am Anger',
          'Industriestraße','Ringstraße','Seestraße','Waldweg','Marktplatz','Rosengasse','Birkenweg'] AS street,
    ARRAY['Wien','Graz','Linz','Salzburg','Innsbruck','Klagenfurt','Villach','Wels','Sankt Pölten',
          'Dornbirn','München','Stuttgart','Nürnberg','Augsburg','Regensburg','Zürich','Bern','Basel',
          'Luzern','Winterthur','Bregenz','Leoben','Krems','Steyr','Feldkirch'] AS city,
    ARRAY['Neubau','Umbau','Zubau','Dachsanierung','Fassadensanierung','Kellerabdichtung','Wohnanlage',
          'Einfamilienhaus','Bürogebäude','Turnhalle','Kindergarten','Volksschule','Feuerwehrhaus',
          'Lagerhalle','Tiefgarage','Reihenhaus','Dachgeschoss','Badsanierung','Heizungstausch','Stiegenhaus',
          'Fenstertausch','Brandschutz','Estrich','Elektroinstallation','Außenanlage'] AS work
)
INSERT INTO search_document (entity_type, entity_id, text, text_hash, updated_at)
SELECT kind, gen_random_uuid(), txt, md5(txt), now()
FROM (
  SELECT i,
    (ARRAY['company','contact','project','protocol_item'])[1 + i % 4] AS kind,
    CASE i % 4
      WHEN 0 THEN w.name[1 + (random() * 47)::int] || ' ' || w.trade[1 + (random() * 29)::int] || ' GmbH' || E'\n' ||
                  w.street[1 + (random() * 19)::int] || ' ' || (1 + (random() * 120)::int) || E'\n' ||
                  (1000 + (random() * 8999)::int) || E'\n' || w.city[1 + (random() * 24)::int] || E'\n' ||
                  'office' || i || '@example.at' || E'\n' || '+43 1 ' || (100000 + i)
      WHEN 1 THEN w.first[1 + (random() * 29)::int] || E'\n' || w.name[1 + (random() * 47)::int] || E'\n' ||
                  w.street[1 + (random() * 19)::int] || ' ' || (1 + (random() * 120)::int) || E'\n' ||
                  w.city[1 + (random() * 24)::int] || E'\n' || '+43 664 ' || (1000000 + i)
      WHEN 2 THEN (2015 + i % 10) || '-' || lpad((i / 4 % 10000)::text, 4, '0') || E'\n' ||
                  w.work[1 + (random() * 24)::int] || ' ' || w.city[1 + (random() * 24)::int] || E'\n' ||
                  w.street[1 + (random() * 19)::int] || E'\n' || w.name[1 + (random() * 47)::int] || ' ' ||
                  w.trade[1 + (random() * 29)::int]
      ELSE w.work[1 + (random() * 24)::int] || ': ' || w.trade[1 + (random() * 29)::int] || ' prüfen, ' ||
           w.first[1 + (random() * 29)::int] || ' ' || w.name[1 + (random() * 47)::int] || E'\n' || (i % 500)
    END AS txt
  FROM generate_series(1, $1) i, w
) g
)sql";

void BM_Search(benchmark::State& state) {
  auto db = dbtest::Migrated();
  if (!db) {
    state.SkipWithError(db.error().message().c_str());
    return;
  }
  auto pool = dbtest::OpenPool(**db);
  if (!pool) {
    state.SkipWithError(pool.error().message().c_str());
    return;
  }
  const Context ctx = Context::Background();
  dbx::Pool& p = **pool;
  std::string fill = kFill;
  fill.replace(fill.find("$1"), 2, std::to_string(kCorpus));
  for (const std::string& sql : {fill.substr(0, fill.find(';') + 1), fill.substr(fill.find(';') + 1),
                                 std::string("VACUUM ANALYZE search_document")}) {
    auto r = p.Exec(ctx, sql);
    if (!r) {
      state.SkipWithError(r.error().message().c_str());
      return;
    }
  }

  const std::vector<std::string> queries = {
      "Baumeister",      "Müller Wien",  "Muller",        "Dachsanierung Graz", "Dachsanierungen",
      "Baumeistr",       "2021-0042",    "Hauptstraße 12", "Zimmerei Gruber",   "Heizungstausch Linz",
      "Kindergarten",    "Photovoltaik", "Schneider",      "office1234",        "Fenstertausch prüfen",
  };
  const Viewer viewer{.doc_types = {"invoice", "protocol"}, .financial_doc_types = {"invoice"}, .finance_read = true};
  Service svc(p);
  std::vector<double> ms;
  size_t i = 0;
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    auto hits = svc.Search(ctx, queries[i++ % queries.size()], {}, 20, viewer);
    const auto t1 = std::chrono::steady_clock::now();
    if (!hits) {
      state.SkipWithError(hits.error().message().c_str());
      return;
    }
    benchmark::DoNotOptimize(hits->size());
    ms.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
  }
  std::sort(ms.begin(), ms.end());
  if (!ms.empty()) {
    state.counters["p50_ms"] = ms[ms.size() / 2];
    state.counters["p99_ms"] = ms[std::min(ms.size() - 1, ms.size() * 99 / 100)];
    state.counters["corpus"] = kCorpus;
  }
}
BENCHMARK(BM_Search)->Iterations(300)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace daze::search

BENCHMARK_MAIN();
