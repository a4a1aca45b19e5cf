// The search's text rules (searchable length, labels, summaries, scores), the items
// of parties and employees, the indexer's writes, and the search by threshold steps.
#include "directory/searchindex/searchindex.h"


#include <algorithm>
#include <clocale>
#include <cwchar>
#include <cwctype>
#include <locale.h>
#include <map>
#include <span>
#include <unordered_map>

#include "data/blob/blob.h"
#include "data/dbx/dbx.h"
#include "data/dbx/tx.h"
#include "directory/searchindex/index.h"

namespace daze::searchindex {

// Two cases give this error: a query with fewer than three searchable characters, and in TypeSet a
// list of kinds that holds nothing but blanks.
const Error ErrQueryTooShort = Error::New("search query must contain at least three searchable characters");
const Error ErrInvalidType = Error::New("invalid search type");

namespace {

bool IsKind(std::string_view k) { return std::find(kKinds.begin(), kKinds.end(), k) != kKinds.end(); }

bool IsDocKindKey(std::string_view s) {
  return std::any_of(kDocKinds.begin(), kDocKinds.end(), [&](const DocKind& k) { return k.key == s; });
}

// Walks the code points of UTF-8 text with the C.UTF-8 classification.
// Invalid bytes count as one non-letter character each.
template <class Fn>
void ForEachRune(std::string_view text, Fn&& fn) {
  // Made at the first call and kept for the life of the process. uselocale switches the calling
  // thread alone, and fn runs before the old locale comes back, so its isw* calls classify by
  // C.UTF-8 too, whatever locale the process runs in.
  static const locale_t loc = newlocale(LC_CTYPE_MASK, "C.UTF-8", locale_t(0));
  const locale_t old = uselocale(loc);
  std::mbstate_t st{};
  size_t i = 0;
  while (i < text.size()) {
    wchar_t wc = 0;
    size_t n = std::mbrtowc(&wc, text.data() + i, text.size() - i, &st);
    // mbrtowc returns 0 for a null character; without the step of one byte the loop would stay on
    // it for ever.
    if (n == 0) n = 1;
    if (n == static_cast<size_t>(-1) || n == static_cast<size_t>(-2)) {
      // An invalid byte (-1) or a sequence cut off by the end of the text (-2) leaves the state
      // unusable for the next call, hence the reset. The walk goes on one byte further: a
      // three-byte character cut after two bytes gives two calls of fn with U+FFFD.
      st = std::mbstate_t{};
      wc = 0xFFFD;
      n = 1;
    }
    fn(static_cast<wint_t>(wc));
    i += n;
  }
  uselocale(old);
}

// Bytes of multi-byte UTF-8 characters are outside both ranges, whether char is signed or not, so
// splitting at these spaces cannot cut a character in two.
bool IsAsciiSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// The lines of a text that are not empty after trimming, trimmed.
std::vector<std::string_view> NonEmptyLines(std::string_view text) {
  // The views point into text, so they are valid just as long as the caller's text is.
  std::vector<std::string_view> out;
  size_t start = 0;
  // With <= the empty rest after a final line feed gets a pass of its own and is dropped as blank.
  // The last line sets start to size + 1, which ends the loop.
  while (start <= text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = TrimSpace(text.substr(start, end - start));
    if (!line.empty()) out.push_back(line);
    start = end + 1;
  }
  return out;
}

}  // namespace

// --- Helpers ---------------------------------------------------------------

std::string JoinText(const std::vector<Field>& fields) {
  std::string out;
  for (const Field& f : fields) {
    if (!f) continue;
    std::string_view v = TrimSpace(*f);
    if (v.empty()) continue;
    // The separator goes in just before a value that follows another, so skipped fields leave no
    // blank line: "A", blank, "B" gives "A" and "B" on two lines.
    if (!out.empty()) out += '\n';
    out += v;
  }
  return out;
}

std::string JoinText(std::initializer_list<Field> fields) { return JoinText(std::vector<Field>(fields)); }

std::string TextHash(std::string_view text) { return blob::Sha256Hex(text); }

int SearchableLen(std::string_view text) {
  int n = 0;
  ForEachRune(text, [&](wint_t c) { n += (std::iswalpha(c) || std::iswdigit(c)) ? 1 : 0; });
  return n;
}

// Counts digits and letters in one walk, then builds the LIKE pattern byte by byte. The result
// goes into the match as Substring, and a non-empty one also cuts the threshold ladder to a single
// step.
std::string IdentifierQuery(std::string_view query) {
  int digits = 0, letters = 0;
  bool space = false;
  ForEachRune(query, [&](wint_t c) {
    if (std::iswspace(c)) {
      space = true;
    } else if (std::iswdigit(c)) {
      ++digits;
    } else if (std::iswalpha(c)) {
      ++letters;
    }
  });
  // Digits must be at least as many as letters, and one space anywhere rules the query out:
  // "RE2024" (4 digits, 2 letters) passes, "abc12" (2 digits, 3 letters) does not.
  if (space || digits == 0 || digits < letters) return "";
  std::string p = "%";
  for (char c : query) {
    if (c == '\\') {
      p += "\\\\";
      continue;
    }
    // Escaped wildcards match themselves: the query 10_7 becomes %10\_7%, which does not find
    // 1037.
    if (c == '%' || c == '_') p += '\\';
    p += c;
  }
  p += '%';
  return p;
}

Result<std::set<std::string>> TypeSet(const std::vector<std::string>& kinds) {
  // The set drops duplicates and sorts by name, so the order of kKinds does not reach the
  // statement.
  std::set<std::string> out;
  if (kinds.empty()) {
    for (auto k : kKinds) out.emplace(k);
    return out;
  }
  for (const std::string& raw : kinds) {
    std::string_view k = TrimSpace(raw);
    if (k.empty()) continue;
    if (!IsKind(k)) return Error::Wrapping(fmt::format("invalid search type {}", Quote(k)), {ErrInvalidType});
    out.emplace(k);
  }
  // Kinds were given but all were blank. This is refused rather than read as "all kinds", which
  // only an empty list means.
  if (out.empty()) return ErrQueryTooShort;
  return out;
}

int ResultLimit(int requested) {
  if (requested <= 0) return 20;
  return std::min(requested, 100);
}

// Fetches up to four times the wanted hits so that IssuedFirst and MixKinds have rows to choose
// from: 20 gives 80, and from 25 on the cap of 100 holds. At a limit of 100 there is no surplus
// left to mix.
int StatementLimit(int result_limit) { return std::min(4 * result_limit, 100); }

int64_t ScoreBP(double fts_rank, double word_sim, bool all_terms) {
  const double v = std::max(fts_rank, word_sim);
  int64_t s = 0;
  // Cuts off instead of rounding, 0.73219 giving 7321, and caps at 10000 because a rank may exceed
  // 1.
  if (v > 0) s = std::min<int64_t>(static_cast<int64_t>(v * 10000), 10000);
  // A row that matches all terms gets at least 9500, however low its rank: 1000 becomes 9500,
  // while 9800 stays.
  if (all_terms && s < 9500) s = 9500;
  return s;
}

std::string Label(std::string_view text) {
  auto lines = NonEmptyLines(text);
  return lines.empty() ? std::string() : std::string(lines.front());
}

// Takes the first 16 words and puts one space between them, so line feeds and runs of spaces in
// the text disappear.
std::string Summary(std::string_view text) {
  std::string out;
  int words = 0;
  size_t i = 0;
  while (i < text.size() && words < 16) {
    while (i < text.size() && IsAsciiSpace(text[i])) ++i;
    size_t j = i;
    while (j < text.size() && !IsAsciiSpace(text[j])) ++j;
    if (j > i) {
      if (!out.empty()) out += ' ';
      out.append(text.substr(i, j - i));
      ++words;
    }
    i = j;
  }
  return out;
}

// The item builders put a document's number before its type, so the first line is the type key
// just when the number is blank; the label is then the kind's name, "Invoice" for "invoice".
std::string DisplayLabel(std::string_view entity_type, std::string_view text) {
  if (entity_type != "document") return Label(text);
  auto lines = NonEmptyLines(text);
  if (lines.empty()) return "";
  for (const DocKind& k : kDocKinds) {
    if (lines.front() == k.key) return std::string(k.name);
  }
  return std::string(lines.front());
}

std::string DisplaySummary(std::string_view entity_type, std::string_view text) {
  if (entity_type != "document") return Summary(text);
  std::string joined;
  for (std::string_view line : NonEmptyLines(text)) {
    // Compares whole lines, whichever field they came from: "open" is left out, "open questions"
    // stays.
    if (IsDocKindKey(line) || line == "open" || line == "paid" || line == "issued" || line == "canceled") continue;
    if (!joined.empty()) joined += ' ';
    joined += line;
  }
  return Summary(joined);
}

// Takes the invoices out, notes their positions and puts them back into the same positions, issued
// ones first. With an open invoice at 0, a company at 1 and a paid invoice at 2, the two invoices
// swap and the company stays. Scores travel with their hits, so the list need not be in falling
// order of score afterwards.
void IssuedFirst(std::vector<Hit>& hits) {
  std::vector<size_t> slots;
  std::vector<Hit> issued, open;
  for (size_t i = 0; i < hits.size(); ++i) {
    if (hits[i].EntityType != "document" || hits[i].DocType != "invoice") continue;
    slots.push_back(i);
    (hits[i].Status == "open" ? open : issued).push_back(std::move(hits[i]));
  }
  size_t s = 0;
  for (Hit& h : issued) hits[slots[s++]] = std::move(h);
  for (Hit& h : open) hits[slots[s++]] = std::move(h);
}

// Picks in turns, one hit per kind and round, among hits with at least half the best score, then
// fills free places in list order. With limit 3 and scores invoice 9000, 8800, 8600, company 5000,
// contact 4000, half is 4500: the first round takes invoice 9000 and company 5000, the second
// invoice 8800. The contact is below half and gets no turn.
std::vector<Hit> MixKinds(const std::vector<Hit>& hits, int limit) {
  const size_t lim = limit < 0 ? 0 : static_cast<size_t>(limit);
  if (hits.size() <= lim) return hits;
  int64_t best = 0;
  // Looks at every hit, since IssuedFirst may have moved the best one away from the front.
  for (const Hit& h : hits) best = std::max(best, h.ScoreBP);
  const int64_t half = best / 2;

  // Kinds in the order of their first hit, each with its hits in order.
  std::vector<std::string> keys;
  std::unordered_map<std::string, std::vector<size_t>> groups;
  for (size_t i = 0; i < hits.size(); ++i) {
    // Document types count as kinds of their own, so invoices and protocols take separate turns.
    std::string key = hits[i].EntityType + "/" + hits[i].DocType;
    auto [it, fresh] = groups.try_emplace(key);
    if (fresh) keys.push_back(key);
    it->second.push_back(i);
  }
  std::vector<bool> taken(hits.size(), false);
  std::unordered_map<std::string, size_t> next;
  size_t count = 0;
  bool progress = true;
  while (count < lim && progress) {
    progress = false;
    for (const std::string& key : keys) {
      if (count >= lim) break;
      const auto& g = groups[key];
      size_t& n = next[key];
      // The position does not advance past a weak hit, so a kind gives no more hits in turns once
      // it reaches one below half.
      if (n >= g.size() || hits[g[n]].ScoreBP < half) continue;
      taken[g[n++]] = true;
      ++count;
      progress = true;
    }
  }
  // Places still free go to the best-placed remaining hits, also those below half.
  for (size_t i = 0; i < hits.size() && count < lim; ++i) {
    if (!taken[i]) {
      taken[i] = true;
      ++count;
    }
  }
  std::vector<Hit> out;
  out.reserve(count);
  // Mixing decides which hits stay, not their order: the result keeps the order of the input.
  for (size_t i = 0; i < hits.size(); ++i) {
    if (taken[i]) out.push_back(hits[i]);
  }
  return out;
}

// --- Builders --------------------------------------------------------------

Item CompanyItem(const partyrecords::sql::CompanyView& v) {
  // The order of the fields matters: the first non-blank one becomes the line Label shows. Adding
  // or moving a field changes the text and its hash, so an otherwise unchanged record counts as
  // changed at its next Upsert.
  return Item{.EntityType = "company",
              .EntityID = v.ID,
              .Text = JoinText({F(v.Name), F(v.LegalName), F(v.Salutation), F(v.Street), F(v.PostalCode), F(v.City),
                                F(v.Country), F(v.Phone), F(v.Mobile), F(v.Email), F(v.VatID), F(v.Profession),
                                F(v.ContactNote)}),
              .UpdatedAt = v.UpdatedAt};
}

Item ContactItem(const partyrecords::sql::ContactView& v) {
  return Item{.EntityType = "contact",
              .EntityID = v.ID,
              .Text = JoinText({F(v.Title), F(v.FirstName), F(v.LastName), F(v.Street), F(v.PostalCode), F(v.City),
                                F(v.Phone), F(v.Mobile), F(v.Email), F(v.Note)}),
              .UpdatedAt = v.UpdatedAt};
}

Item EmployeeItem(const staffrows::sql::EmployeeView& v) {
  return Item{.EntityType = "employee",
              .EntityID = v.ID,
              .Text = JoinText({F(v.Title), F(v.FirstName), F(v.MiddleName), F(v.LastName), F(v.Phone), F(v.Mobile),
                                F(v.Email)}),
              .UpdatedAt = v.UpdatedAt};
}

// --- Indexer ---------------------------------------------------------------

Error Indexer::Upsert(const Context& ctx, const Item& item) {
  // A record whose fields have all been emptied must not stay findable by its former text.
  if (TrimSpace(item.Text).empty()) return Delete(ctx, item.EntityType, item.EntityID);
  std::string_view project = TrimSpace(item.ProjectID);
  return q_.UpsertSearchDocument(
      ctx, {.EntityType = item.EntityType,
            .EntityID = item.EntityID,
            .ProjectID = project.empty() ? std::nullopt : std::optional<std::string>(std::string(project)),
            .Text = item.Text,
            .TextHash = TextHash(item.Text),
            .UpdatedAt = item.UpdatedAt});
}

Error Indexer::Delete(const Context& ctx, std::string_view entity_type, std::string_view entity_id) {
  return q_.DeleteSearchDocument(ctx, {.EntityType = std::string(entity_type), .EntityID = std::string(entity_id)});
}

Error Indexer::DeleteContactsByCompany(const Context& ctx, std::string_view company_id) {
  constexpr int kPage = 500;
  // Delete takes out search rows and not contacts, so the pages do not shift while the loop runs
  // and the offset can grow by whole pages. Contacts are read through the same handle that
  // deletes.
  for (int offset = 0;; offset += kPage) {
    DAZE_ASSIGN_OR_RETURN(auto contacts,
                          partyrecords::ListLiveContactsByCompany(
                              ctx, q_.db(), {.CompanyID = std::string(company_id), .Limit = kPage, .Offset = offset}));
    for (const partyrecords::sql::ContactView& c : contacts) DAZE_RETURN_IF_ERROR(Delete(ctx, "contact", c.ID));
    // A page that is not full is the last. Exactly 500 contacts cost a second, empty read.
    if (static_cast<int>(contacts.size()) < kPage) return Error();
  }
}

// --- Service ---------------------------------------------------------------

namespace {

// One step of the threshold ladder: the word-similarity threshold as the
// setting takes it, and the same value as a number.
struct Step {
  const char* text;
  double value;
};
// Each ladder must fall from step to step and end at 0.3, the threshold the search promises: the
// last step's rows are returned without a further test. Several words start lower, at 0.9.
constexpr Step kOneWord[] = {{"1", 1.0}, {"0.75", 0.75}, {"0.5", 0.5}, {"0.3", 0.3}};
constexpr Step kWords[] = {{"0.9", 0.9}, {"0.6", 0.6}, {"0.3", 0.3}};
constexpr Step kFloor[] = {{"0.3", 0.3}};

std::span<const Step> Ladder(const sql::SearchDocumentsLexicalParams& p) {
  if (!p.Substring.empty()) return kFloor;  // the threshold plays no part
  const std::string_view q = TrimSpace(p.Query);
  const bool several = std::any_of(q.begin(), q.end(), IsAsciiSpace);
  return several ? std::span<const Step>(kWords) : std::span<const Step>(kOneWord);
}

}  // namespace

Result<std::vector<sql::SearchDocumentsLexicalRow>> LexicalRows(const Context& ctx, dbx::Pool& pool,
                                                                const sql::SearchDocumentsLexicalParams& p) {
  // An error here fails the search; just an empty optional leads to the statement.
  DAZE_ASSIGN_OR_RETURN(auto indexed, IndexedRows(ctx, pool, p));
  if (indexed) return std::move(*indexed);
  return LadderRows(ctx, pool, p);
}

Result<std::vector<sql::SearchDocumentsLexicalRow>> LadderRows(const Context& ctx, dbx::Pool& pool,
                                                               const sql::SearchDocumentsLexicalParams& p) {
  using Page = std::vector<sql::SearchDocumentsLexicalRow>;
  return dbx::InTx(ctx, pool, {.name = "search.ladder", .read_only = true}, [&](dbx::DBTX& tx) -> Result<Page> {
    const std::span<const Step> steps = Ladder(p);
    Page rows;
    for (const Step& step : steps) {
      // Local to this transaction: the pooled connection keeps its default.
      DAZE_ASSIGN_OR_RETURN(int64_t ignored,
                            tx.Exec(ctx, std::string("SELECT set_config('pg_trgm.word_similarity_threshold', '") +
                                             step.text + "', true)"));
      (void)ignored;
      // Each step replaces the rows of the step before, as a lower threshold finds those again.
      DAZE_ASSIGN_OR_RETURN(rows, sql::Queries(tx).SearchDocumentsLexical(ctx, p));
      // A full page whose last row reaches the step's threshold is the
      // answer: every row a lower threshold adds has a smaller word
      // similarity and sorts after it; full-text matches are in at every step.
      if (&step != &steps.back() && static_cast<int64_t>(rows.size()) >= p.Lim && rows.back().WordSim >= step.value) {
        break;
      }
    }
    return rows;
  });
}

// The label the viewer's kinds give a hit on an untitled draft of the type;
// none when the type names none.
const std::string* DraftLabelOf(const Viewer& viewer, std::string_view doc_type) {
  for (const DraftLabel& d : viewer.draft_labels) {
    // The first entry of the type decides, even when its label is empty. The pointer leads into
    // the viewer and must not outlive it.
    if (d.doc_type == doc_type) return d.label.empty() ? nullptr : &d.label;
  }
  return nullptr;
}

Error Describe(const Context& ctx, const sql::Queries& q, const Viewer& viewer, std::vector<Hit>& hits) {
  if (hits.empty()) return Error();
  sql::ListSearchDisplayParams p;
  for (const Hit& h : hits) {
    // The two lists belong together by position: the n-th type goes with the n-th id.
    p.EntityTypes.push_back(h.EntityType);
    p.EntityIds.push_back(h.EntityID);
  }
  DAZE_ASSIGN_OR_RETURN(auto rows, q.ListSearchDisplay(ctx, p));
  std::unordered_map<std::string, sql::ListSearchDisplayRow> byKey;
  for (auto& r : rows) byKey.emplace(r.EntityType + "/" + r.EntityID, std::move(r));
  // Stands in for a hit without a display row: its label from the indexed text stays, its summary
  // becomes empty, and a document also loses its status and amount.
  const sql::ListSearchDisplayRow none{};
  for (Hit& h : hits) {
    auto it = byKey.find(h.EntityType + "/" + h.EntityID);
    const sql::ListSearchDisplayRow& r = it == byKey.end() ? none : it->second;
    if (h.EntityType == "document") {
      // Replaces the status that came with the match, which IssuedFirst has already used by the
      // time Search calls this.
      h.Status = r.Status;
      // The amount of the document's invoice, zero for a document without
      // one; whether a hit shows it is its kind's fact (the caller's).
      h.AmountCents = r.AmountCents;
      if (r.Title.empty()) {
        const std::string* draft = r.Status == "open" ? DraftLabelOf(viewer, h.DocType) : nullptr;
        if (draft != nullptr) {
          h.Label = *draft;
          h.Summary = r.Detail;
        } else if (!r.Detail.empty()) {
          // The former label moves down to the summary before the detail takes its place; the
          // other way round it would be lost.
          h.Summary = std::move(h.Label);
          h.Label = r.Detail;
        } else {
          h.Summary.clear();
        }
        continue;
      }
    }
    if (!r.Title.empty()) h.Label = r.Title;
    h.Summary = r.Detail;
  }
  return Error();
}

sql::SearchDocumentsLexicalParams LexicalParams(std::string_view query, const std::set<std::string>& kinds,
                                                int result_limit, const Viewer& viewer) {
  // Expects a trimmed query: a space at either end would make IdentifierQuery return no pattern
  // for a plain number.
  return {.Query = std::string(query),
          .EntityTypes = std::vector<std::string>(kinds.begin(), kinds.end()),
          .Substring = IdentifierQuery(query),
          .DocTypes = viewer.doc_types,
          .FinancialDocTypes = viewer.financial_doc_types,
          .FinanceRead = viewer.finance_read,
          .ManagerEmployeeID = viewer.employee_id,
          .Lim = StatementLimit(result_limit)};
}

Result<std::vector<Hit>> Service::Search(const Context& ctx, std::string_view query,
                                         const std::vector<std::string>& kinds, int limit, const Viewer& viewer) {
  const std::string_view q = TrimSpace(query);
  // Counts letters and digits only, so "a-1" is refused with two although it has three characters.
  if (SearchableLen(q) < 3) return ErrQueryTooShort;
  DAZE_ASSIGN_OR_RETURN(auto set, TypeSet(kinds));
  const int result_limit = ResultLimit(limit);

  DAZE_ASSIGN_OR_RETURN(auto rows, LexicalRows(ctx, pool_, LexicalParams(q, set, result_limit, viewer)));

  std::vector<Hit> hits;
  hits.reserve(rows.size());
  for (auto& r : rows) {
    // Label and summary are made from the indexed text for now; Describe replaces them where the
    // display row has something better.
    hits.push_back(Hit{.EntityType = r.EntityType,
                       .EntityID = r.EntityID,
                       .Label = DisplayLabel(r.EntityType, r.Text),
                       .Summary = DisplaySummary(r.EntityType, r.Text),
                       .ScoreBP = ScoreBP(r.FtsRank, r.WordSim, r.AllTerms),
                       .UpdatedAt = r.UpdatedAt,
                       .DocType = r.DocType,
                       .Direction = r.Direction,
                       .Party = r.RecipientName,
                       .ProjectNumber = r.ProjectNumber,
                       .Status = r.InvoiceStatus});
  }
  // Must come before MixKinds, which takes a kind's hits in list order: this way open invoices,
  // not issued ones, drop out when places are short.
  IssuedFirst(hits);
  hits = MixKinds(hits, result_limit);
  // Comes last, so that display data is read just for the hits that are returned. It runs on the
  // pool, outside the match's transaction, so a record may have changed or gone since the match.
  DAZE_RETURN_IF_ERROR(Describe(ctx, sql::Queries(pool_), viewer, hits));
  return hits;
}

}  // namespace daze::searchindex
