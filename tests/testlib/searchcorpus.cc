// The search statement as first written, run as the reference; the generated index and
// the realistic one of a construction firm from a seeded generator; the queries shared.
#include "testlib/searchcorpus.h"

#include <array>
#include <map>

#include "data/dbx/codec.h"
#include "data/dbx/dbx.h"
#include "data/dbx/tx.h"
#include "directory/searchindex/searchindex.h"

namespace daze::searchcorpus {

// Runs in place of the generated statement, so its parameters and result columns must keep the
// order the generated code binds and reads. $1 is the search text, $2 the entity types and $3 an
// ILIKE pattern; an empty pattern selects full text search or word similarity instead. $4 lists
// the document types let through, and those also in $5 need either $6 to be true or $7 to be the
// project's manager. $8 is the limit. The last two sort keys settle ties, so equal scores still
// come in a fixed order.
const std::string_view kReferenceStatement = R"sql(SELECT sd.entity_type,
       sd.entity_id,
       sd.text,
       sd.updated_at,
       ts_rank_cd(sd.text_tsv, websearch_to_tsquery('nuv_de', $1))::float8 AS fts_rank,
       (sd.text_tsv @@ plainto_tsquery('nuv_de', $1)) AS all_terms,
       word_similarity($1, sd.text)::float8 AS word_sim,
       similarity($1, sd.text)::float8 AS trgm_sim,
       COALESCE(o.doc_type::text, '') AS doc_type,
       COALESCE(iv.direction, '') AS direction,
       COALESCE(iv.recipient_name, '') AS recipient_name,
       COALESCE(iv.status, '') AS invoice_status,
       COALESCE(p.number, '') AS project_number
FROM search_document sd
LEFT JOIN document_owner o
       ON sd.entity_type = 'document' AND o.document_id = sd.entity_id AND o.deleted_at IS NULL
LEFT JOIN invoice_view iv
       ON o.doc_type = 'invoice' AND iv.id = o.owner_id
LEFT JOIN project p
       ON p.id = CASE WHEN sd.entity_type = 'project' THEN sd.entity_id
                      ELSE COALESCE(o.project_id, sd.project_id) END
WHERE sd.entity_type = ANY ($2::text[])
  AND CASE WHEN $3::text = ''
           THEN sd.text_tsv @@ websearch_to_tsquery('nuv_de', $1) OR sd.text %> $1
           ELSE sd.text ILIKE $3 ESCAPE '\'
      END
  AND (sd.entity_type <> 'document'
       OR (o.document_id IS NOT NULL
           AND o.doc_type::text = ANY ($4::text[])
           AND (NOT (o.doc_type::text = ANY ($5::text[])) OR $6::boolean
                OR ($7::text <> '' AND p.manager_id::text = $7))))
  AND (sd.entity_type <> 'project' OR p.id IS NOT NULL)
ORDER BY word_sim DESC, fts_rank DESC, trgm_sim DESC, sd.entity_type, sd.entity_id
LIMIT $8)sql";

namespace {

// Runs every statement through `inner`, SearchDocumentsLexical as the
// reference statement.
class ReferenceDB : public dbx::DBTX {
 public:
  // Keeps a reference only, so the wrapped connection or transaction must outlive this object.
  explicit ReferenceDB(dbx::DBTX& inner) : inner_(inner) {}
  Result<int64_t> Exec(const Context& ctx, std::string_view sql, std::span<const dbx::Param> args) override {
    return inner_.Exec(ctx, Swap(sql), args);
  }
  Result<dbx::Rows> Query(const Context& ctx, std::string_view sql, std::span<const dbx::Param> args) override {
    return inner_.Query(ctx, Swap(sql), args);
  }
  dbx::Row QueryRow(const Context& ctx, std::string_view sql, std::span<const dbx::Param> args) override {
    return inner_.QueryRow(ctx, Swap(sql), args);
  }
  Result<dbx::Stmt> Prepare(const Context& ctx, std::string_view sql) override {
    return inner_.Prepare(ctx, Swap(sql));
  }

 private:
  // The statement is known by the name comment at its start, including the space after the name,
  // so a longer name with the same beginning does not match. Other statements pass unchanged. The
  // arguments are not touched, which is why both versions must number their parameters alike.
  static std::string_view Swap(std::string_view sql) {
    return sql.starts_with("-- name: SearchDocumentsLexical ") ? kReferenceStatement : sql;
  }
  dbx::DBTX& inner_;
};

}  // namespace

// Returns the rows of one lexical search with the word similarity threshold lowered to 0.3, from
// the generated statement or from the reference. Both ways share the parameters, the row type and
// the settings, so their results can be compared row by row.
Result<std::vector<searchindex::sql::SearchDocumentsLexicalRow>> RowsAtFloor(const Context& ctx, dbx::Pool& pool,
                                                                        const searchindex::sql::SearchDocumentsLexicalParams& p,
                                                                        bool reference) {
  // The transaction ties the setting below to the search: with true as its last argument,
  // set_config lasts only until the transaction ends, so the pooled connection goes back with its
  // former threshold. Without it the two statements could also run on different connections.
  DAZE_ASSIGN_OR_RETURN(auto tx, pool.Begin(ctx, {.read_only = true}));
  DAZE_ASSIGN_OR_RETURN(int64_t ignored,
                        tx->Exec(ctx, "SELECT set_config('pg_trgm.word_similarity_threshold', '0.3', true)"));
  (void)ignored;
  // Wraps the transaction and not the pool, so the reference statement sees the threshold set
  // above, which its %> operator depends on.
  ReferenceDB swapped(*tx);
  DAZE_ASSIGN_OR_RETURN(auto rows, reference ? searchindex::sql::Queries(swapped).SearchDocumentsLexical(ctx, p)
                                             : searchindex::sql::Queries(*tx).SearchDocumentsLexical(ctx, p));
  DAZE_RETURN_IF_ERROR(tx->Commit(ctx));
  return rows;
}

// --- The plain generated index ------------------------------------------------

namespace {

// Row i gets its kind from i % 4, so the four kinds come in equal shares. Row 6 is a project, 6 %
// 4 being 2, and its number is "2021-0001", from 2015 + 6 and 6 / 4. SQL arrays start at 1 and the
// cast rounds, so 1 + (random() * 47)::int gives 1 to 48 for the 48 names; a list that grows or
// shrinks needs its factor changed with it. setseed steers random() but not gen_random_uuid(), so
// texts repeat between runs while ids do not.
constexpr const char* kGenerated = R"sql(SELECT setseed(0.42);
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

}  // namespace

Error FillGenerated(const Context& ctx, dbx::Pool& pool, int entries) {
  std::string fill = kGenerated;
  // The script is run without arguments, so the count is written into its text. Only the first $1
  // is replaced, and the script has just that one. The value comes from an int and needs no
  // quoting.
  fill.replace(fill.find("$1"), 2, std::to_string(entries));
  // One transaction: the seed holds for the connection that inserts.
  return dbx::InTx(ctx, pool, {.name = "test.corpus"}, [&](dbx::Tx& tx) { return tx.ExecScript(ctx, fill); });
}

// --- The realistic index -------------------------------------------------------

namespace {

using Words = std::vector<std::string_view>;

// Rng::Of picks from these lists by index, so adding, removing or moving a word changes the corpus
// that a given seed produces. Near spellings such as Mayer, Maier, Mayr and Meier stand beside
// compounds such as Huber and Oberhuber, which gives a similarity search close neighbours to rank.
const Words kSurnames = {
    "Gruber", "Huber", "Bauer", "Wagner", "Müller", "Pichler", "Steiner", "Moser", "Mayer", "Hofer", "Leitner",
    "Berger", "Fuchs", "Eder", "Fischer", "Schmid", "Winkler", "Weber", "Schwarz", "Maier", "Schneider", "Reiter",
    "Mayr", "Schmidt", "Wimmer", "Egger", "Brunner", "Lang", "Baumgartner", "Auer", "Binder", "Lechner", "Wolf",
    "Wallner", "Aigner", "Ebner", "Koller", "Lehner", "Haas", "Schuster", "Köhler", "Schäfer", "Krüger",
    "Zimmermann", "Hoffmann", "Koch", "Richter", "Klein", "Oberhuber", "Unterberger", "Hinterleitner",
    "Niederwieser", "Obermoser", "Untersteiner", "Hochreiter", "Großschädl", "Pfeifenberger", "Kaltenbrunner",
    "Moosbrugger", "Schwarzenbacher", "Oberndorfer", "Hinteregger", "Niedermayr", "Oberlechner", "Untermoser",
    "Holzknecht", "Steinwender", "Kirchmair", "Mitterhofer", "Mühlbacher", "Rainer", "Thaler", "Hauser",
    "Hollaus", "Gschwandtner", "Zaunbauer", "Bachmann", "Keller", "Meier", "Graf", "Frei", "Baumann", "Brändle",
    "Ammann", "Kälin", "Schürch", "Bösch", "Lüthi", "Wüthrich", "Sutter", "Gasser", "Stöckl", "Pernthaler",
    "Ortner", "Innerhofer", "Kofler", "Tschurtschenthaler", "Hörmann", "Weißenböck", "Strobl", "Fürst",
    "Schöberl", "Prüller", "Bauernfeind", "Oberbichler", "Unterweger", "Hinterberger", "Mitterbauer",
    "Mülleder", "Schmiedhofer", "Hauptmann", "Neubauer", "Feldbauer", "Grünwald", "Steinbauer", "Mühlberger"};

const Words kFirstNames = {
    "Anna", "Maria", "Elisabeth", "Katharina", "Sophie", "Lena", "Johanna", "Eva", "Julia", "Sarah", "Theresa",
    "Magdalena", "Barbara", "Christina", "Sabine", "Monika", "Claudia", "Petra", "Andrea", "Birgit", "Ursula",
    "Verena", "Martina", "Karin", "Lisa", "Hannah", "Laura", "Valentina", "Thomas", "Michael", "Andreas",
    "Stefan", "Christian", "Markus", "Martin", "Peter", "Josef", "Franz", "Lukas", "Florian", "Daniel", "Johann",
    "Georg", "Matthias", "Wolfgang", "Alexander", "Tobias", "Jakob", "Manfred", "Gerhard", "Helmut", "Herbert",
    "Reinhard", "Bernhard", "Günther", "Jürgen", "Klaus", "Dominik", "Sebastian", "Maximilian", "Felix",
    "Simon", "Patrick", "Roland", "Alois", "Anton", "Leopold", "Urs", "Beat", "Reto"};

// The last entry is two titles in one string, so a single pick can yield both.
const Words kTitles = {"Ing.", "Dipl.-Ing.", "Mag.", "DI", "Dr.", "BSc", "Bmstr.", "Ing. Mag."};

// The postal code is text because it can start with a zero, as in "04109", and it is not a key:
// "7000" is listed for both Eisenstadt and Chur. The country selects the phone and VAT formats
// further down.
struct Town {
  std::string_view code, name, country;
};
// A town listed under several codes is drawn more often; Wien has three entries and so three times
// the chance of Graz's single codes taken one by one.
const std::vector<Town> kTowns = {
    {"1010", "Wien", "AT"},         {"1100", "Wien", "AT"},          {"1210", "Wien", "AT"},
    {"4020", "Linz", "AT"},         {"4040", "Linz", "AT"},          {"8010", "Graz", "AT"},
    {"8020", "Graz", "AT"},         {"5020", "Salzburg", "AT"},      {"6020", "Innsbruck", "AT"},
    {"9020", "Klagenfurt", "AT"},   {"9500", "Villach", "AT"},       {"4600", "Wels", "AT"},
    {"3100", "Sankt Pölten", "AT"}, {"6850", "Dornbirn", "AT"},      {"6900", "Bregenz", "AT"},
    {"8700", "Leoben", "AT"},       {"3500", "Krems an der Donau", "AT"}, {"4400", "Steyr", "AT"},
    {"6800", "Feldkirch", "AT"},    {"2700", "Wiener Neustadt", "AT"}, {"5400", "Hallein", "AT"},
    {"6370", "Kitzbühel", "AT"},    {"4810", "Gmunden", "AT"},       {"8430", "Leibnitz", "AT"},
    {"7000", "Eisenstadt", "AT"},   {"2500", "Baden", "AT"},         {"3430", "Tulln an der Donau", "AT"},
    {"4910", "Ried im Innkreis", "AT"}, {"5700", "Zell am See", "AT"}, {"6130", "Schwaz", "AT"},
    {"80331", "München", "DE"},     {"70173", "Stuttgart", "DE"},    {"90402", "Nürnberg", "DE"},
    {"86150", "Augsburg", "DE"},    {"93047", "Regensburg", "DE"},   {"94032", "Passau", "DE"},
    {"83022", "Rosenheim", "DE"},   {"87435", "Kempten", "DE"},      {"89073", "Ulm", "DE"},
    {"79098", "Freiburg im Breisgau", "DE"}, {"60311", "Frankfurt am Main", "DE"}, {"50667", "Köln", "DE"},
    {"20095", "Hamburg", "DE"},     {"10115", "Berlin", "DE"},       {"04109", "Leipzig", "DE"},
    {"8001", "Zürich", "CH"},       {"3011", "Bern", "CH"},          {"4051", "Basel", "CH"},
    {"6003", "Luzern", "CH"},       {"8400", "Winterthur", "CH"},    {"9000", "St. Gallen", "CH"},
    {"7000", "Chur", "CH"},         {"5000", "Aarau", "CH"},         {"2502", "Biel/Bienne", "CH"}};

const Words kStreets = {
    "Hauptstraße", "Bahnhofstraße", "Kirchengasse", "Schulweg", "Lindenallee", "Gartenstraße", "Mühlweg",
    "Wiener Straße", "Grazer Straße", "Dorfplatz", "Bergstraße", "Feldgasse", "Am Anger", "Industriestraße",
    "Ringstraße", "Seestraße", "Waldweg", "Marktplatz", "Rosengasse", "Birkenweg", "Linzer Straße",
    "Salzburger Straße", "Mozartstraße", "Schillerstraße", "Goethestraße", "Bahnhofplatz", "Kaiserstraße",
    "Brunnengasse", "Sonnenweg", "Am Bauhof", "Bauernstraße", "Gewerbepark", "Baumgartenstraße",
    "Obere Hauptstraße", "Untere Bachgasse", "Schloßberg", "Kapellenweg", "Rathausplatz", "Florianigasse",
    "Hauptplatz", "Münchner Straße", "Zürcherstrasse", "Dorfstrasse", "Bauhofstraße"};

const Words kTrades = {
    "Baumeister", "Bauunternehmung", "Zimmerei", "Dachdeckerei", "Spenglerei", "Elektrotechnik", "Elektro",
    "Installationen", "Fliesenleger", "Malerbetrieb", "Tischlerei", "Schlosserei", "Glaserei", "Bodenleger",
    "Trockenbau", "Fassaden", "Gerüste", "Erdarbeiten", "Holzbau", "Betonarbeiten", "Sanierung", "Planungsbüro",
    "Haustechnik", "Heizung", "Lüftungstechnik", "Sanitärtechnik", "Photovoltaik", "Wärmedämmung",
    "Abbruch", "Pflasterungen", "Statik", "Vermessung", "Brunnen", "Stahl", "Hochbau", "Transporte",
    "Straßenbau", "Gärtnerei", "Steinmetz", "Hafner"};

// "GmbH" is listed twice on purpose of weight: it fills 2 of the 8 places and is drawn twice as
// often as any other form.
const Words kForms = {"GmbH", "GmbH & Co KG", "KG", "OG", "e.U.", "AG", "GmbH", "GesmbH"};

// Many entries share a stem, such as Dachstuhl, Dachrinne and Dachziegel, or Hauptverteiler and
// Hauptleitung. A prefix query therefore meets item and invoice texts as well as street names and
// surnames.
const Words kNouns = {
    "Baustelle", "Bauleitung", "Bauherr", "Dachstuhl", "Dachrinne", "Fallrohr", "Dachziegel", "Dachfenster",
    "Kamin", "Estrich", "Fundament", "Bodenplatte", "Kellerwand", "Decke", "Stiege", "Treppe", "Geländer",
    "Fenster", "Fensterbank", "Türzarge", "Haustür", "Fassade", "Putz", "Vollwärmeschutz", "Dämmung",
    "Abdichtung", "Schalung", "Bewehrung", "Beton", "Ziegel", "Mauerwerk", "Leitung", "Kabel", "Verteiler",
    "Steckdose", "Schalter", "Beleuchtung", "Heizkörper", "Fußbodenheizung", "Wärmepumpe", "Kessel", "Rohr",
    "Ventil", "Armatur", "Waschbecken", "Dusche", "Badewanne", "Fliesen", "Parkett", "Laminat", "Anstrich",
    "Farbe", "Gerüst", "Kran", "Bagger", "Container", "Entsorgung", "Aushub", "Kanal", "Schacht", "Drainage",
    "Pflaster", "Randstein", "Zaun", "Carport", "Garage", "Terrasse", "Balkon", "Wintergarten", "Vordach",
    "Lichtschacht", "Gipskarton", "Akustikdecke", "Brandschutztür", "Notausgang", "Rauchmelder", "Blitzschutz",
    "Erdung", "Photovoltaikanlage", "Wechselrichter", "Lüftungsanlage", "Klimagerät", "Aufzug", "Rampe",
    "Stellplatz", "Spielplatz", "Regenwasser", "Versickerung", "Abnahme", "Mängelliste", "Nachtrag",
    "Regiestunden", "Aufmaß", "Abschlagszahlung", "Schlussrechnung", "Haftrücklass", "Materialpreis", "Lieferung",
    "Montage", "Demontage", "Reparatur", "Wartung", "Prüfbericht", "Gutachten", "Einreichplan", "Polierplan",
    "Bewilligung", "Termin", "Frist", "Besprechung", "Auftrag", "Angebot", "Kostenvoranschlag", "Gebäude",
    "Wohnung", "Keller", "Dachboden", "Stiegenhaus", "Garten", "Einfahrt", "Gehweg", "Brücke", "Mauer", "Säule",
    "Träger", "Holz", "Stahl", "Glas", "Kupfer", "Aluminium", "Granit", "Marmor", "Kies", "Sand", "Zement",
    "Mörtel", "Kleber", "Silikon", "Folie", "Vlies", "Schraube", "Dübel", "Winkel", "Profil", "Hauptverteiler",
    "Hauptleitung", "Haupteingang", "Kinderzimmer", "Küche", "Wohnzimmer", "Anschluss", "Übergabe",
    "Kellerfenster", "Wandfliesen", "Bodenfliesen", "Sockelleiste", "Innentür", "Außenputz", "Innenputz",
    "Dachbahn", "Lattung", "Konterlattung", "Sparren", "Pfette", "Firstziegel", "Schneefang", "Attika",
    "Flachdach", "Gründach", "Kiesschüttung", "Frostschutz", "Schotter", "Leerverrohrung", "Unterverteilung",
    "Zählerkasten", "Fehlerstromschalter", "Netzwerkdose", "Sprechanlage", "Jalousie", "Raffstore", "Rollladen",
    "Markise", "Regenrinne", "Traufe", "Ortgang", "Gaube", "Dachgaube", "Fensterladen", "Eingangstür"};

const Words kWorks = {
    "Neubau", "Umbau", "Zubau", "Dachsanierung", "Fassadensanierung", "Kellerabdichtung", "Wohnanlage",
    "Einfamilienhaus", "Bürogebäude", "Turnhalle", "Kindergarten", "Volksschule", "Feuerwehrhaus", "Lagerhalle",
    "Tiefgarage", "Reihenhaus", "Dachgeschossausbau", "Badsanierung", "Heizungstausch", "Stiegenhaussanierung",
    "Fenstertausch", "Brandschutzsanierung", "Gemeindezentrum", "Seniorenheim", "Arztpraxis", "Gasthaus",
    "Hotel", "Bauernhof", "Stallgebäude", "Supermarkt"};

// Openings of an invoice line; AddInvoices puts a noun after each, so an entry must read on into
// one.
const Words kLineOps = {"Lieferung und Montage von", "Liefern und Verlegen von", "Demontage und Entsorgung",
                        "Zulage für", "Regiestunden", "Aufmaß", "Reparatur", "Herstellen von", "Abdichten",
                        "Streichen", "Material", "Transport"};

// These follow a noun in protocol items, and also in the occasional notes of companies and
// projects.
const Words kProtocolPhrases = {"bis Monatsende fertigstellen", "laut Plan prüfen", "Mängel beheben",
                                "Freigabe durch Bauherr", "Lieferung verschoben", "Abnahme vereinbart",
                                "Kosten klären", "Angebot nachreichen", "Termin abstimmen",
                                "Ausführung wie besprochen", "nach Rücksprache mit der Bauleitung",
                                "auf der Baustelle lagern", "Fotos ins Bautagebuch"};

// Complete titles, used by AddItems without a noun or a trade.
const Words kGeneralTopics = {"Baustelle sauber halten", "Bauzaun schließen", "Sicherheitsunterweisung aller Firmen",
                              "Nächste Baubesprechung", "Zufahrt freihalten", "Winterbaumaßnahmen",
                              "Baustrom und Bauwasser", "Ruhezeiten einhalten"};

// A reproducible generator (SplitMix64).
class Rng {
 public:
  // Any seed will do, zero included, since the state moves on before the first value is made.
  // Equal seeds give equal sequences.
  explicit Rng(uint64_t seed) : s_(seed) {}
  // The state only ever grows by a fixed step and wraps around at 64 bits, which is well defined
  // for unsigned values. The mixing works on a copy, so it scatters the result without influencing
  // the next state.
  uint64_t Next() {
    uint64_t z = (s_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  // Both ends are included: Int(0, 49) takes the value modulo 50 and gives 0 to 49. hi must not be
  // below lo, as Int(1, 0) would divide by zero.
  int Int(int lo, int hi) { return lo + static_cast<int>(Next() % static_cast<uint64_t>(hi - lo + 1)); }
  // Compares a value from 0 to 99, so 0 is never true and 100 always is. One draw is used whatever
  // p is, which keeps the later draws in place when only a percentage changes, as long as the
  // outcome stays the same.
  bool Percent(int p) { return static_cast<int>(Next() % 100) < p; }
  template <class T>
  const T& Of(const std::vector<T>& v) {
    // The list must not be empty, since the modulo would divide by zero. The returned reference
    // points into the list and is good only as long as that stays unchanged.
    return v[Next() % v.size()];
  }
  std::string Uuid() {
    // Two draws fill the id. The fixed 4 and 8 in the format below mark it as a random (version 4)
    // UUID, so the database accepts it as an ordinary one. Coming from the seeded generator, it
    // can be repeated, unlike the ids made by gen_random_uuid().
    const uint64_t a = Next(), b = Next();
    return fmt::format("{:08x}-{:04x}-4{:03x}-8{:03x}-{:012x}", a >> 32, (a >> 16) & 0xffff, a & 0xfff,
                       b >> 52 & 0xfff, b & 0xffffffffffffull);
  }

 private:
  uint64_t s_;
};

// Lower case ASCII for mail addresses.
std::string Mailish(std::string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    // In UTF-8 the German umlauts and ß are two bytes, the first being 0xC3. The second byte is
    // consumed by the ++i below and decides the spelling, so "Müller" becomes "mueller" and
    // "Großschädl" becomes "grossschaedl". The bound keeps a lead byte at the very end from
    // reading past the text.
    if (c == 0xC3 && i + 1 < s.size()) {
      switch (static_cast<unsigned char>(s[++i])) {
        case 0xA4: case 0x84: out += "ae"; break;
        case 0xB6: case 0x96: out += "oe"; break;
        case 0xBC: case 0x9C: out += "ue"; break;
        case 0x9F: out += "ss"; break;
        // Other letters with this lead byte are dropped whole, so half a character never reaches
        // the address.
        default: break;
      }
    } else if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) {
      out += static_cast<char>(c);
    } else if (c >= 'A' && c <= 'Z') {
      // Characters that match none of the branches, such as spaces, dots and hyphens, are left
      // out: "Huber-Koch" gives "huberkoch".
      out += static_cast<char>(c - 'A' + 'a');
    }
  }
  return out;
}

// Every country other than DE and CH gets the Austrian form. The Swiss form takes four draws and
// the others two, so the town chosen before also decides how far the generator moves on.
std::string Phone(Rng& r, std::string_view country) {
  if (country == "DE") return fmt::format("+49 {} {}", r.Int(30, 989), r.Int(100000, 9999999));
  if (country == "CH") return fmt::format("+41 {} {} {} {}", r.Int(21, 91), r.Int(100, 999), r.Int(10, 99), r.Int(10, 99));
  return fmt::format("+43 {} {}", r.Int(1, 7999), r.Int(10000, 9999999));
}

// The prefix runs from 650 to 699. It is Austrian for everyone, also for companies and contacts in
// towns abroad.
std::string Mobile(Rng& r) { return fmt::format("+43 {} {}", 650 + r.Int(0, 49), r.Int(1000000, 9999999)); }

std::string Surname(Rng& r) {
  // About 8 in 100 are double names such as "Huber-Koch". The two halves are drawn independently
  // and can be the same.
  if (r.Percent(8)) return fmt::format("{}-{}", r.Of(kSurnames), r.Of(kSurnames));
  return std::string(r.Of(kSurnames));
}

std::string Street(Rng& r) { return fmt::format("{} {}", r.Of(kStreets), r.Int(1, 140)); }

// Column arrays of one table, inserted with unnest.
struct Batch {
  std::string sql;  // INSERT ... SELECT ... FROM unnest($1::text[], ...)
  // Stored by column, since unnest takes one array per column: cols[1][5] is the second field of
  // the sixth row. Add gives each column one value per row, so they stay equally long.
  std::vector<std::vector<std::string>> cols;

  // n must match the number of arrays that the statement unnests, because Flush binds one
  // parameter per column.
  Batch(std::string s, size_t n) : sql(std::move(s)), cols(n) {}
  // A row needs at least as many fields as there are columns; a shorter one would be read past its
  // end. The fields are moved out of the row.
  void Add(std::vector<std::string> row) {
    for (size_t i = 0; i < cols.size(); ++i) cols[i].push_back(std::move(row[i]));
  }
  Error Flush(const Context& ctx, dbx::DBTX& db) {
    // Limits the rows of one statement: 4500 rows go out as 2000, 2000 and 500. An empty batch
    // runs no statement at all.
    constexpr size_t kChunk = 2000;
    const size_t n = cols.empty() ? 0 : cols[0].size();
    for (size_t at = 0; at < n; at += kChunk) {
      std::vector<dbx::Param> args;
      for (const auto& c : cols) {
        // The end is capped at n, so the last chunk may be shorter than the others.
        args.push_back(dbx::EncTextArray(
            std::vector<std::string>(c.begin() + at, c.begin() + std::min(n, at + kChunk))));
      }
      DAZE_ASSIGN_OR_RETURN(int64_t ignored, db.Exec(ctx, sql, args));
      (void)ignored;
    }
    // Reached only after all chunks were written; on an error the function has already returned
    // with the rows still in place. The columns themselves remain, so the batch can be filled
    // again.
    for (auto& c : cols) c.clear();
    return Error();
  }
};

// A construction firm's index being written: the generator, a batch of rows
// for each table, and what the later kinds pick from the earlier ones. The
// steps draw from the generator in the order FillRealistic calls them.
struct Firm {
  // Only seeds the generator; the batches stay empty until the Add methods fill them and Flush
  // writes them.
  explicit Firm(uint64_t seed) : r(seed) {}

  void AddEmployees(int employees);
  void AddCompanies(int companies);
  void AddContacts(int contacts);
  void AddProjects(int projects);
  void AddInvoices(int invoices);
  void AddProtocols(int protocols);
  void AddItems(int items);
  // Writes the batches in one transaction and analyses the index.
  Error Flush(const Context& ctx, dbx::Pool& pool);

  // An index row; its hash is taken of the text.
  void IndexText(std::string_view type, const std::string& id, const std::string& project, std::string text) {
    // Taken in a statement of its own before the text is moved into the row, since a moved-from
    // string no longer holds it.
    std::string hash = searchindex::TextHash(text);
    index.Add({std::string(type), id, project, std::move(text), std::move(hash)});
  }
  std::string CompanyName();

  Rng r;
  // What FillRealistic hands back; AddProjects puts up to three managers into it.
  Filled filled;
  // The five arrays follow the order in which IndexText lists its fields. An empty project becomes
  // NULL, as an empty string could not be cast to uuid.
  Batch index{"INSERT INTO search_document (entity_type, entity_id, project_id, text, text_hash, updated_at) "
              "SELECT t, i::uuid, NULLIF(p, '')::uuid, x, h, now() "
              "FROM unnest($1::text[], $2::text[], $3::text[], $4::text[], $5::text[]) AS u (t, i, p, x, h)",
              5};
  // Holds only the contact rows that employees need. AddContacts writes index rows alone and adds
  // nothing here.
  Batch person{"INSERT INTO contact (id, first_name, last_name, created_at, updated_at) "
               "SELECT i::uuid, f, l, now(), now() FROM unnest($1::text[], $2::text[], $3::text[]) AS u (i, f, l)",
               3};
  Batch employee{"INSERT INTO employee (id, contact_id, created_at, updated_at) "
                 "SELECT i::uuid, c::uuid, now(), now() FROM unnest($1::text[], $2::text[]) AS u (i, c)",
                 2};
  // An empty manager becomes NULL, which is how a project without one is stored.
  Batch project{"INSERT INTO project (id, number, name, manager_id, created_at, updated_at) "
                "SELECT i::uuid, n, m, NULLIF(g, '')::uuid, now(), now() "
                "FROM unnest($1::text[], $2::text[], $3::text[], $4::text[]) AS u (i, n, m, g)",
                4};
  Batch document{"INSERT INTO document (id, doc_type, subject, created_at, updated_at) "
                 "SELECT i::uuid, k::doc_type, s, now(), now() "
                 "FROM unnest($1::text[], $2::text[], $3::text[]) AS u (i, k, s)",
                 3};
  // The id is made by the database, so it differs between runs even with the same seed; later
  // steps refer to the document's id instead. An empty number is stored as NULL, and 't' in the
  // last array marks the invoice as deleted.
  Batch invoice{"INSERT INTO invoice (id, document_id, number, status, project_id, created_at, updated_at, "
                "deleted_at) SELECT gen_random_uuid(), d::uuid, NULLIF(n, ''), s, p::uuid, now(), now(), "
                "CASE WHEN g = 't' THEN now() END "
                "FROM unnest($1::text[], $2::text[], $3::text[], $4::text[], $5::text[]) AS u (d, n, s, p, g)",
                5};
  // The id comes from the generator because the protocol rows have to name it.
  Batch series{"INSERT INTO protocol_series (id, project_id, title, created_at, updated_at) "
               "SELECT i::uuid, p::uuid, t, now(), now() FROM unnest($1::text[], $2::text[], $3::text[]) AS u (i, p, t)",
               3};
  // All arrays are text, so the sequence number travels as a string and is cast to bigint here.
  Batch protocol{"INSERT INTO protocol (id, document_id, series_id, sequence_no, number, status, created_at, "
                 "updated_at) SELECT gen_random_uuid(), d::uuid, s::uuid, q::bigint, NULLIF(n, ''), t, now(), now() "
                 "FROM unnest($1::text[], $2::text[], $3::text[], $4::text[], $5::text[]) AS u (d, s, q, n, t)",
                 5};
  std::vector<std::string> people;             // employee ids
  std::vector<std::string> project_ids;        // projects that have their row
  std::vector<std::string> protocol_projects;  // the project of each protocol
};

// Employees; a few manage projects.
void Firm::AddEmployees(int employees) {
  for (int i = 0; i < employees; ++i) {
    // The employee row points to a contact row by the second id. The index row and a project's
    // manager use the first one.
    const std::string id = r.Uuid(), contact = r.Uuid();
    const std::string first(r.Of(kFirstNames)), last = Surname(r);
    person.Add({contact, first, last});
    employee.Add({id, contact});
    // Kept for AddProjects, which draws managers from this list.
    people.push_back(id);
    IndexText("employee", id, "",
        searchindex::JoinText({r.Percent(20) ? searchindex::Field(r.Of(kTitles)) : std::nullopt, searchindex::F(first),
                          r.Percent(10) ? searchindex::Field(r.Of(kFirstNames)) : std::nullopt, searchindex::F(last),
                          searchindex::F(Phone(r, "AT")), searchindex::F(Mobile(r)),
                          searchindex::F(Mailish(first) + "." + Mailish(last) + "@firma.at")}));
  }
}

std::string Firm::CompanyName() {
  // Gives names such as "Zimmerei Huber GmbH" in 35 of 100 cases. The next test sees only the
  // remaining 65, so its 30 percent make about 19.5 of 100 in the form "Huber KG", and the last
  // form, "Huber & Koch Holzbau", takes the other 45.5.
  if (r.Percent(35)) return fmt::format("{} {} {}", r.Of(kTrades), Surname(r), r.Of(kForms));
  if (r.Percent(30)) return fmt::format("{} {}", Surname(r), r.Of(kForms));
  return fmt::format("{} & {} {}", Surname(r), Surname(r), r.Of(kTrades));
}

void Firm::AddCompanies(int companies) {
  for (int i = 0; i < companies; ++i) {
    // One town supplies the postal code, place and country and also selects the phone and VAT
    // formats, so the parts of an address fit together.
    const Town& t = r.Of(kTowns);
    const std::string name = CompanyName(), id = r.Uuid();
    const std::string vat = t.country == "AT"   ? fmt::format("ATU{}", r.Int(10000000, 99999999))
                            : t.country == "DE" ? fmt::format("DE{}", r.Int(100000000, 999999999))
                                                : fmt::format("CHE-{}.{}.{} MWST", r.Int(100, 999),
                                                              r.Int(100, 999), r.Int(100, 999));
    IndexText("company", id, "",
        searchindex::JoinText({searchindex::F(name), r.Percent(30) ? searchindex::Field(name) : std::nullopt,
                          searchindex::F(std::string(r.Percent(50) ? "Firma" : "")), searchindex::F(Street(r)),
                          searchindex::Field(t.code), searchindex::Field(t.name), searchindex::Field(t.country),
                          searchindex::F(Phone(r, t.country)), r.Percent(40) ? searchindex::F(Mobile(r)) : std::nullopt,
                          searchindex::F("office@" + Mailish(name.substr(0, name.find(' '))) + ".at"),
                          searchindex::F(vat), searchindex::Field(r.Of(kTrades)),
                          r.Percent(15) ? searchindex::F(fmt::format("{} {}", r.Of(kNouns), r.Of(kProtocolPhrases)))
                                        : std::nullopt}));
  }
}

void Firm::AddContacts(int contacts) {
  for (int i = 0; i < contacts; ++i) {
    const Town& t = r.Of(kTowns);
    const std::string first(r.Of(kFirstNames)), last = Surname(r);
    // The id is not kept, because nothing generated later refers to a contact.
    IndexText("contact", r.Uuid(), "",
        searchindex::JoinText({r.Percent(15) ? searchindex::Field(r.Of(kTitles)) : std::nullopt, searchindex::F(first),
                          searchindex::F(last), searchindex::F(Street(r)), searchindex::Field(t.code), searchindex::Field(t.name),
                          searchindex::F(Phone(r, t.country)), r.Percent(60) ? searchindex::F(Mobile(r)) : std::nullopt,
                          searchindex::F(Mailish(first) + "." + Mailish(last) + "@example.at"),
                          r.Percent(10) ? searchindex::F(fmt::format("zuständig für {}", r.Of(kNouns))) : std::nullopt}));
  }
}

// Projects: numbers like 2021-014; a few index rows without a project.
void Firm::AddProjects(int projects) {
  // Counts the projects of each year. A missing year starts at 0 and is raised before use, so the
  // first project of 2021 is "2021-001" and the fourteenth "2021-014".
  std::map<int, int> per_year;
  for (int i = 0; i < projects; ++i) {
    const int year = r.Int(2015, 2025);
    const std::string number = fmt::format("{}-{:03}", year, ++per_year[year]);
    const Town& site = r.Of(kTowns);
    const std::string name = r.Percent(60) ? fmt::format("{} {}", r.Of(kWorks), site.name)
                                           : fmt::format("{} {} {}", r.Of(kWorks), r.Of(kNouns), Surname(r));
    const std::string id = r.Uuid();
    // About 2 in 100 get an index row but no project row. The reference statement drops these
    // through its condition p.id IS NOT NULL, so the corpus covers that case. They still use up a
    // number, which leaves gaps in the project table.
    const bool orphan = r.Percent(2);
    // The list is tested first because Of needs a non-empty one. Without employees the percent
    // draw is skipped as well.
    std::string manager = !people.empty() && r.Percent(30) ? r.Of(people) : "";
    if (!orphan) {
      project.Add({id, number, name, manager});
      // Only projects with a row are listed, so that invoices, protocols and items never refer to
      // an orphan.
      project_ids.push_back(id);
      // Collects the first three different managers, in the order in which they turn up. There can
      // be fewer, or none, when the corpus is small.
      if (!manager.empty() && filled.managers.size() < 3 &&
          std::find(filled.managers.begin(), filled.managers.end(), manager) == filled.managers.end()) {
        filled.managers.push_back(manager);
      }
    }
    IndexText("project", id, "",
        searchindex::JoinText({searchindex::F(number), searchindex::F(name), searchindex::F(Street(r)), searchindex::Field(site.code),
                          searchindex::Field(site.name), searchindex::Field(site.country), searchindex::F(CompanyName()),
                          r.Percent(5) ? searchindex::F(std::string("Bauabteilung")) : std::nullopt,
                          r.Percent(15) ? searchindex::F(fmt::format("EZ {}", r.Int(100, 9999))) : std::nullopt,
                          r.Percent(40) ? searchindex::F(fmt::format("{} {}", r.Of(kFirstNames), Surname(r)))
                                        : std::nullopt,
                          r.Percent(30) ? searchindex::F(Surname(r)) : std::nullopt,
                          r.Percent(20) ? searchindex::Field(r.Of(kTitles)) : std::nullopt,
                          searchindex::Field(r.Of(kFirstNames)), std::nullopt, searchindex::F(Surname(r)),
                          r.Percent(25) ? searchindex::F(fmt::format("{} {}", r.Of(kNouns), r.Of(kProtocolPhrases)))
                                        : std::nullopt}));
  }
  if (project_ids.empty()) {
    const std::string id = r.Uuid();
    project.Add({id, "0000-000", "Allgemein", ""});
    project_ids.push_back(id);
  }
}

// Invoices: drafts are open and carry no number; a few are deleted.
void Firm::AddInvoices(int invoices) {
  std::map<int, int> per_year;
  for (int i = 0; i < invoices; ++i) {
    const std::string doc = r.Uuid(), proj = r.Of(project_ids);
    // One roll decides the status: 0 to 24 is open, 25 to 74 issued, 75 to 94 paid and 95 to 99
    // canceled, that is 25, 50, 20 and 5 percent.
    const int roll = r.Int(0, 99);
    const std::string status = roll < 25 ? "open" : roll < 75 ? "issued" : roll < 95 ? "paid" : "canceled";
    const int year = r.Int(2019, 2025);
    // An open invoice leaves the counter alone, so the numbers of a year run without gaps:
    // "RE-2023-0001", "RE-2023-0002" and so on.
    const std::string number = status == "open" ? "" : fmt::format("RE-{}-{:04}", year, ++per_year[year]);
    const std::string subject = r.Percent(50) ? fmt::format("{} {}", r.Of(kWorks), r.Of(kTowns).name)
                                              : fmt::format("{}, {}", r.Of(kNouns), r.Of(kTrades));
    document.Add({doc, "invoice", subject});
    // About 3 in 100 are marked deleted. Their document and index rows are written all the same,
    // so a search can come across the text of a deleted invoice.
    invoice.Add({doc, number, status, proj, r.Percent(3) ? "t" : "f"});
    std::vector<searchindex::Field> f;
    std::vector<std::string> keep;
    // f holds views into the strings of keep, so keep must never reallocate: a short string stores
    // its characters inside itself and would leave its view dangling when moved. At most 8 fields
    // come before the lines and each of up to 60 lines adds 2, which makes 128. Whoever adds a
    // push or allows more lines must raise this number too.
    keep.reserve(2 * 60 + 8);
    auto push = [&](std::string s) {
      keep.push_back(std::move(s));
      f.push_back(std::string_view(keep.back()));
    };
    push(number);
    push("invoice");
    push(status);
    push(CompanyName());
    if (r.Percent(40)) push(fmt::format("z. H. {} {}", r.Of(kFirstNames), Surname(r)));
    push(subject);
    if (r.Percent(20)) push(fmt::format("Bauvorhaben {}", r.Of(kWorks)));
    if (r.Percent(30)) push("Zahlbar binnen 14 Tagen ohne Abzug");
    const int lines = r.Int(3, 60);
    for (int l = 0; l < lines; ++l) {
      push(fmt::format("{}.{}", 1 + l / 8, 1 + l % 8));
      push(fmt::format("{} {} {}, {} {}", r.Of(kLineOps), r.Of(kNouns),
                       r.Percent(40) ? std::string(r.Of(kNouns)) : std::string("laut Aufmaß"), r.Int(1, 250),
                       r.Percent(50) ? "m²" : "Stk"));
    }
    // The fields are joined while keep is still alive, as f only points into it.
    IndexText("document", doc, proj, searchindex::JoinText(f));
  }
}

// Protocols in one series per project that has any.
void Firm::AddProtocols(int protocols) {
  std::map<std::string, std::pair<std::string, int>> series_of;  // project -> series id, last sequence
  std::map<int, int> per_year;
  for (int i = 0; i < protocols; ++i) {
    const std::string doc = r.Uuid(), proj = r.Of(project_ids);
    // The id is drawn even if the project already has a series and is then thrown away, so each
    // protocol moves the generator on by the same amount here. fresh is true only for the first
    // protocol of a project, which writes the series row.
    auto [it, fresh] = series_of.try_emplace(proj, r.Uuid(), 0);
    if (fresh) series.Add({it->second.first, proj, "Baubesprechungen"});
    // Runs 1, 2, 3 within a series. Open protocols take part in it although they carry no number.
    const int seq = ++it->second.second;
    // 0 to 29 is open, 30 to 94 issued and 95 to 99 canceled.
    const int roll = r.Int(0, 99);
    const std::string status = roll < 30 ? "open" : roll < 95 ? "issued" : "canceled";
    const int year = r.Int(2019, 2025);
    const std::string number = status == "open" ? "" : fmt::format("BP-{}-{:03}", year, ++per_year[year]);
    const std::string subject = r.Percent(50) ? fmt::format("Baubesprechung Nr. {}", seq)
                                              : fmt::format("Jour fixe {} {}", r.Of(kWorks), r.Of(kTowns).name);
    document.Add({doc, "protocol", subject});
    protocol.Add({doc, it->second.first, std::to_string(seq), number, status});
    // Added once per protocol, repeats included, so a project with three protocols is three times
    // as likely to receive an item as one with a single protocol.
    protocol_projects.push_back(proj);
    IndexText("document", doc, proj,
        searchindex::JoinText({searchindex::F(number), searchindex::F(std::string("protocol")), searchindex::F(status), searchindex::F(subject),
                          r.Percent(30) ? searchindex::F(fmt::format("Begehung {}", r.Of(kNouns))) : std::nullopt,
                          r.Percent(40) ? searchindex::F(fmt::format("Anwesend: {}, {}, {}", Surname(r), Surname(r),
                                                                Surname(r)))
                                        : std::nullopt}));
  }
}

// Protocol items, in the projects that have protocols (in any project when
// none has).
void Firm::AddItems(int items) {
  for (int i = 0; i < items; ++i) {
    const std::string proj = protocol_projects.empty() ? r.Of(project_ids) : r.Of(protocol_projects);
    // 0 to 4 gives a noun with a phrase, 5 to 7 puts a trade in front and a surname behind, and 8
    // or 9 takes a general topic: 50, 30 and 20 percent.
    const int kind = r.Int(0, 9);
    const std::string title =
        kind < 5   ? fmt::format("{} {}", r.Of(kNouns), r.Of(kProtocolPhrases))
        : kind < 8 ? fmt::format("{}: {} {} {}", r.Of(kTrades), r.Of(kNouns), r.Of(kProtocolPhrases), Surname(r))
                   : std::string(r.Of(kGeneralTopics));
    // An item lives only in the index, under a random position such as "3.14" that is not tied to
    // any real protocol.
    IndexText("protocol_item", r.Uuid(), proj,
        searchindex::JoinText({searchindex::F(title), searchindex::F(fmt::format("{}.{}", r.Int(1, 12), r.Int(1, 20)))}));
  }
}

Error Firm::Flush(const Context& ctx, dbx::Pool& pool) {
  Error err = dbx::InTx(ctx, pool, {.name = "test.corpus"}, [&](dbx::Tx& tx) -> Error {
    // Rows that others name go first: contacts before employees, employees before the projects
    // they manage, projects and documents before invoices, and series before protocols. A new
    // batch has to take its place by the same rule. The first error ends the loop and is handed to
    // InTx.
    for (Batch* b : {&person, &employee, &project, &document, &invoice, &series, &protocol, &index}) {
      DAZE_RETURN_IF_ERROR(b->Flush(ctx, tx));
    }
    return Error();
  });
  if (err) return err;
  // PostgreSQL refuses VACUUM inside a transaction block, so it runs on the pool after the commit.
  // It gives the planner fresh statistics on the rows just written; without them it could choose
  // its plans from outdated figures.
  DAZE_ASSIGN_OR_RETURN(int64_t ignored, pool.Exec(ctx, "VACUUM ANALYZE search_document"));
  (void)ignored;
  return Error();
}

}  // namespace

// Makes a corpus whose texts follow from the seed and the count, writes it, and returns the
// managers it picked.
Result<Filled> FillRealistic(const Context& ctx, dbx::Pool& pool, int entries, uint64_t seed) {
  Firm firm(seed);
  // Shares of the kinds, in per mille.
  const int companies = entries * 100 / 1000, contacts = entries * 240 / 1000, employees = entries * 10 / 1000,
            projects = entries * 80 / 1000, invoices = entries * 200 / 1000, protocols = entries * 50 / 1000;
  // The divisions above round down, and the items take whatever is left, so the kinds add up to
  // entries exactly. 1234 entries give 123 companies, 296 contacts, 12 employees, 98 projects, 246
  // invoices and 61 protocols, leaving 398 items.
  const int items = entries - companies - contacts - employees - projects - invoices - protocols;
  // Employees must come before projects, which draw managers from them; projects before invoices
  // and protocols, and protocols before items. Moving even an independent step would change the
  // texts, since all steps draw from one generator.
  firm.AddEmployees(employees);
  firm.AddCompanies(companies);
  firm.AddContacts(contacts);
  firm.AddProjects(projects);
  firm.AddInvoices(invoices);
  firm.AddProtocols(protocols);
  firm.AddItems(items);
  Error err = firm.Flush(ctx, pool);
  if (err) return err;
  return firm.filled;
}

// Each entry is a kind and a search text. The texts fit the word lists: "4020" is a code of Linz,
// "RE-2023-0042" and "2021-014" have the form that AddInvoices and AddProjects write, and
// "Mueller" is the spelling that Mailish produces, so it also occurs in mail addresses. Whether a
// given number exists depends on the size of the corpus, as the year must have reached that count.
const std::vector<Query> kQueries = {
    {"prefix", "Mül"},          {"prefix", "Schm"},          {"prefix", "Haupt"},
    {"prefix", "Bau"},          {"name", "Müller"},          {"name", "Thomas Müller"},
    {"name", "Elektro Huber"},  {"misspelling", "Baumeistr"}, {"misspelling", "Mueller"},
    {"misspelling", "Hauptstrasse"}, {"number", "RE-2023-0042"}, {"number", "2021-014"},
    {"number", "4020"},         {"project", "Dachsanierung Linz"}, {"project", "Kindergarten"}};

}  // namespace daze::searchcorpus
