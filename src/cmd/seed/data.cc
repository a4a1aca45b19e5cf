// The tables themselves: trades, activities, project statuses, numbering scripts
// with their tests, the document template, firm and person names, site addresses and claim presets.
#include "cmd/seed/data.h"

namespace daze::seed {

// Each id is "trade:" plus the code, and sort_order is the same number, so sorting by it follows
// the codes. kFirmTrades refers to these ids as plain text, so a changed id here compiles but has
// to be changed there too.
const std::array<LookupItem, 14> kTrades = {{
    {"trade:201", "Baumeister / Bauunternehmen", 201, "201"},
    {"trade:230", "Zimmermeister, Holzbau", 230, "230"},
    {"trade:330", "Elektrotechnik", 330, "330"},
    {"trade:340", "Heizung, Lüftung, Sanitär", 340, "340"},
    {"trade:410", "Dachdeckung, Spenglerei, Abdichtung", 410, "410"},
    {"trade:430", "Trockenbau", 430, "430"},
    {"trade:445", "Maler, Beschichtungen", 445, "445"},
    {"trade:450", "Bautischler", 450, "450"},
    {"trade:610", "Außenanlagen, Garten- und Landschaftsbau", 610, "610"},
    {"trade:700", "Bauherr / Auftraggeber", 700, "700"},
    {"trade:703", "Architektur", 703, "703"},
    {"trade:710", "Tragwerksplanung / Statik", 710, "710"},
    {"trade:740", "Fachplanung Elektrotechnik", 740, "740"},
    {"trade:761", "Örtliche Bauaufsicht, Projektsteuerung", 761, "761"},
}};

// The empty last field is the code, so these items go out without one. sort_order counts 1 to 10
// in table order; moving a row means renumbering its neighbours.
const std::array<LookupItem, 10> kActivities = {{
    {"planung", "Planung", 1, ""},
    {"besprechung", "Besprechung", 2, ""},
    {"koordination", "Fachkoordination", 3, ""},
    {"baustelle", "Baustellentermin", 4, ""},
    {"behoerde", "Behördenweg", 5, ""},
    {"kosten", "Kostenermittlung", 6, ""},
    {"lv", "Leistungsverzeichnis", 7, ""},
    {"dokumentation", "Dokumentation", 8, ""},
    {"abrechnung", "Abrechnung", 9, ""},
    {"modell", "3D-Modell", 10, ""},
}};

const std::array<ProjectStatusRow, 5> kProjectStatuses = {{
    {"1", "Akquise", 1, true},
    {"2", "Planung", 2, true},
    {"3", "Einreichung", 3, true},
    {"4", "Ausführung", 4, true},
    {"5", "Abgeschlossen", 5, false},
}};

// A script returns either a plain name or an object with name and rank, and its test brings its
// own state. As the tests show, bump raises the counter under the given key and returns the new
// value: 103 stored for 2032 gives 104, hence "RE/2032/11/00104". The key is the year, so a new
// month does not restart the count. Project 5 of 2032 is "P-32005" with rank 2032005. Protocol
// items number their groups by first appearance, so a1 ranks 1000001 and b1 2000001; this needs
// the returned state passed on to the next call.
const std::array<NumberRangeRow, 3> kNumberRanges = {{
    {"invoice", "RE",
     "var seq = bump(year);\n"
     "return state.prefix + \"/\" + year + \"/\" + pad(month, 2) + \"/\" + pad(seq, 5);",
     "var name = generate({issue_date: \"2032-11-03\", state: {prefix: \"RE\", counters: {\"2032\": 103}}}).name;\n"
     "assert(name == \"RE/2032/11/00104\");",
     "year, month and five-digit counter"},
    {"project", "P",
     "var seq = bump(year);\n"
     "return {name: state.prefix + \"-\" + (\"\" + year).substring(2) + pad(seq, 3), rank: year * 1000 + seq};",
     "var name = generate({issue_date: \"2032-11-03\", state: {prefix: \"P\", counters: {\"2032\": 4}}}).name;\n"
     "assert(name == \"P-32005\");",
     "prefix, two-digit year and three-digit counter"},
    {"protocol_item", "",
     "var code = context.category_code || \"\";\n"
     "state.groups = state.groups || {};\n"
     "if (!state.groups[code]) {\n"
     "  state.group_count = (state.group_count || 0) + 1;\n"
     "  state.groups[code] = state.group_count;\n"
     "}\n"
     "var seq = bump(code);\n"
     "return {name: code + seq, rank: state.groups[code] * 1000000 + seq};",
     "var first = generate({scope: \"p1\", context: {category_code: \"a\"}});\n"
     "assert(first.name == \"a1\");\n"
     "var second = generate({scope: \"p1\", context: {category_code: \"b\"}, state: first.state});\n"
     "assert(second.name == \"b1\");\n"
     "assert(first.rank != \"\");",
     "the category groups, then counts"},
}};

const std::array<DocumentTemplateRow, 1> kDocumentTemplates = {{
    {"invoice", "Honorarnote Hofer", -1},
}};

const std::array<std::string_view, 16> kFirmSurnames = {
    "Gruber", "Huber",   "Bauer",     "Wagner", "Pichler", "Steiner", "Moser",  "Mayer",
    "Hofer",  "Leitner", "Berger",    "Fuchs",  "Eder",    "Fischer", "Schmid", "Winkler",
};

// The word goes with a trade id that must exist in kTrades. Several words share a trade, which
// weights an even draw: four of the twelve rows lead to trade:201 and two to trade:410.
const std::array<FirmTrade, 12> kFirmTrades = {{
    {"Bau", "trade:201"},
    {"Holzbau", "trade:230"},
    {"Dach", "trade:410"},
    {"Elektro", "trade:330"},
    {"HKLS", "trade:340"},
    {"Spenglerei", "trade:410"},
    {"Tischlerei", "trade:450"},
    {"Trockenbau", "trade:430"},
    {"Metallbau", "trade:201"},
    {"Baumanagement", "trade:761"},
    {"Projektbau", "trade:201"},
    {"Sanierung", "trade:201"},
}};

const std::array<std::string_view, 4> kLegalForms = {"GmbH", "GesmbH", "KG", "GmbH & Co KG"};

// The area code is stored without the leading zero used inside the country, so it can directly
// follow "+43" as in kFirmPhone. Rows 12 to 17 are the ones outside Graz, so the order of the rows
// matters.
const std::array<SiteAddress, 18> kSiteAddresses = {{
    {"Lindengasse 14", "8010", "Graz", "AT", "316"},
    {"Mühlweg 3", "8020", "Graz", "AT", "316"},
    {"Am Schlossbergblick 21", "8010", "Graz", "AT", "316"},
    {"Kastanienallee 7", "8036", "Graz", "AT", "316"},
    {"Murpromenade 40", "8020", "Graz", "AT", "316"},
    {"Ulmenstraße 18", "8041", "Graz", "AT", "316"},
    {"Feldgasse 9", "8042", "Graz", "AT", "316"},
    {"Rosenhain 2", "8043", "Graz", "AT", "316"},
    {"Ziegelhofweg 11", "8045", "Graz", "AT", "316"},
    {"Weidenstraße 26", "8051", "Graz", "AT", "316"},
    {"Brunnenplatz 5", "8053", "Graz", "AT", "316"},
    {"Hopfengasse 33", "8055", "Graz", "AT", "316"},
    {"Donaulände 12", "1020", "Wien", "AT", "1"},
    {"Hafenstraße 8", "4020", "Linz", "AT", "732"},
    {"Kapuzinerweg 4", "5020", "Salzburg", "AT", "662"},
    {"Innrain 57", "6020", "Innsbruck", "AT", "512"},
    {"Wörthersee-Straße 19", "9020", "Klagenfurt", "AT", "463"},
    {"Traisenufer 6", "3100", "St. Pölten", "AT", "2742"},
}};

// Pronouns are stored per row because gender does not determine them: the four "diverse" rows
// carry three different sets. An even draw gives 8 in 20 female, 8 in 20 male and 4 in 20 diverse.
const std::array<FirstName, 20> kFirstNames = {{
    {"Anna", "female", "sie/ihr"},     {"Katharina", "female", "sie/ihr"}, {"Lena", "female", "sie/ihr"},
    {"Sophie", "female", "sie/ihr"},   {"Miriam", "female", "sie/ihr"},    {"Theresa", "female", "sie/ihr"},
    {"Jülide", "female", "sie/ihr"},   {"Verena", "female", "sie/ihr"},    {"Lukas", "male", "er/ihm"},
    {"Florian", "male", "er/ihm"},     {"Matthias", "male", "er/ihm"},     {"Jörg", "male", "er/ihm"},
    {"Stefan", "male", "er/ihm"},      {"Andreas", "male", "er/ihm"},      {"Bernhard", "male", "er/ihm"},
    {"Tobias", "male", "er/ihm"},      {"Robin", "diverse", "they/them"},  {"Kim", "diverse", "they/them"},
    {"Alex", "diverse", "dey/deren"},  {"Sascha", "diverse", "sie/ihr"},
}};

// No name here also appears in kFirmSurnames, which keeps people and firms distinguishable. "Weiß"
// and "Müllegger" hold non-ASCII letters, so their byte length is greater than their letter count.
const std::array<std::string_view, 16> kLastNames = {
    "Wallner", "Reiter",  "Brunner", "Lechner",    "Aigner", "Koller",  "Holzer", "Weiß",
    "Haas",    "Schwarz", "Lang",    "Müllegger",  "Strobl", "Ebner",   "Posch",  "Kogler",
};

const std::array<std::string_view, 6> kContactRoles = {"Geschäftsführung", "Projektleitung", "Bauleitung",
                                                       "Einkauf",          "Assistenz",      "Technik"};

// The empty first entry means no title, so text built from it must not add a separating space for
// it.
const std::array<std::string_view, 4> kTitles = {"", "DI", "Ing.", "BSc"};

// Short rows are filled up with empty views, so a reader has to skip those instead of passing them
// on as claims. The repeated rows act as weights: four of the twelve grant nothing but
// "projects:read", and only the first uses all three places.
const std::array<std::array<std::string_view, 3>, 12> kClaimPresets = {{
    {"finance:read", "people:write", "worktime:write"},
    {"projects:write"},
    {"projects:read"},
    {"projects:write", "worktime:read"},
    {"projects:read"},
    {"finance:write", "projects:read"},
    {"people:read", "projects:read"},
    {"projects:write"},
    {"projects:read"},
    {"projects:read", "worktime:read"},
    {"projects:read"},
    {"projects:write", "settings:write"},
}};

const std::array<int64_t, 12> kGoalHours = {0, 2, 0, -12, 1, 22, 3, -4, 0, -18, 4, 9};

}  // namespace daze::seed
