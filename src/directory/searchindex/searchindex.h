// The global search: a derived table with one row per searchable record.
//
// Writers index inside the transaction that changes the record:
//
//   searchindex::Indexer ix(qtx);                       // qtx bound to the caller's Tx
//   DAZE_RETURN_IF_ERROR(ix.Upsert(ctx, searchindex::CompanyItem(view)));
//
// Readers search through the pool:
//
//   searchindex::Service svc(pool);
//   auto hits = svc.Search(ctx, "Rechnung", {}, 20, viewer);
//
// The match gives exactly the rows of SearchDocumentsLexical at the
// word-similarity threshold 0.3, but works out the trigram similarities in
// the process (trgm.h, equal to pg_trgm's) over an index of every row's
// trigrams that the process keeps per database and brings up to each
// search's own snapshot (index.h); full-text matches, ranks and who may see
// what still come from the database in that snapshot.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/core/clock.h"
#include "base/core/context.h"
#include "base/core/error.h"
#include "data/dbx/handle.h"
#include "directory/partyrecords/rows.h"
#include "directory/searchindex/sql/queries.h"
#include "directory/staffrows/sql/queries.h"

namespace daze::dbx {
class Pool;
}

namespace daze::searchindex {

// "search query must contain at least three searchable characters"
extern const Error ErrQueryTooShort;
// "invalid search type"; a refused type comes back wrapping it, its text
// "invalid search type" and the quoted type.
extern const Error ErrInvalidType;

// The searchable kinds, in their fixed order.
inline constexpr std::array<std::string_view, 6> kKinds = {"company",  "contact",  "project",
                                                           "document", "employee", "protocol_item"};

// The document kinds this package knows, with their English names.
struct DocKind {
  std::string_view key;
  std::string_view name;
};
inline constexpr std::array<DocKind, 2> kDocKinds = {DocKind{"invoice", "Invoice"}, DocKind{"protocol", "Protocol"}};

// Loads the dictionaries of the German search configuration on a new
// connection (each connection reads them on first use, in a tenth of a
// second); does nothing on a database without the configuration. A word must
// pass through the dictionaries: an empty text loads none. For the pool's
// warm-up.
inline constexpr std::string_view kWarmUp =
    "SELECT to_tsvector(c.oid::regconfig, 'Haus') FROM pg_ts_config c "
    "WHERE c.cfgname = 'nuv_de' AND pg_ts_config_is_visible(c.oid)";

// What a writer indexes.
struct Item {
  std::string EntityType;
  std::string EntityID;
  std::string ProjectID;  // empty for none
  std::string Text;
  SysTime UpdatedAt{};
};

// One search result.
struct Hit {
  std::string EntityType;
  std::string EntityID;
  std::string Label;
  std::string Summary;
  int64_t ScoreBP = 0;  // 0..10000
  SysTime UpdatedAt{};
  std::string DocType;
  std::string Direction;
  std::string Party;
  std::string ProjectNumber;
  std::string Status;
  int64_t AmountCents = 0;
};

// Writes the index through one query object, normally the one bound to the
// caller's transaction, so an index row commits or rolls back with its record.
class Indexer {
 public:
  explicit Indexer(dbx::DBTX& db) : q_(db) {}
  // Over the transaction of any package's query object.
  template <class Q>
  explicit Indexer(const Q& q) : Indexer(q.db()) {}

  // Writes the record's row; text that is blank after trimming removes it. A
  // row that holds the same text (by its hash) under the same project is left
  // as it is, its update instant the one of the write that last changed it.
  Error Upsert(const Context& ctx, const Item& item);
  Error Delete(const Context& ctx, std::string_view entity_type, std::string_view entity_id);
  // Removes the rows of all live contacts of the company, also when the
  // company was marked deleted earlier in the same transaction.
  Error DeleteContactsByCompany(const Context& ctx, std::string_view company_id);

 private:
  sql::Queries q_;
};

// A document type's label of a hit on an untitled draft (status "open"),
// the kind's fact the caller hands on ("Draft invoice").
struct DraftLabel {
  std::string doc_type;
  std::string label;
};

// What the caller may see: the document kinds visible to it, those of them
// whose figures not everyone reads, whether it reads every project's figures
// (the caller decides by its rule of who reads a project's figures; else it
// sees those kinds only on the projects it manages), and its employee id
// (empty for none: it manages no project); and how its kinds label a hit on
// an untitled draft (a type without a label shows the draft's detail).
struct Viewer {
  std::vector<std::string> doc_types;
  std::vector<std::string> financial_doc_types;
  bool finance_read = false;
  std::string employee_id;
  std::vector<DraftLabel> draft_labels;
};

class Service {
 public:
  explicit Service(dbx::Pool& pool) : pool_(pool) {}

  // The global search. ErrQueryTooShort or ErrInvalidType before touching
  // the database; database errors fail the whole search.
  Result<std::vector<Hit>> Search(const Context& ctx, std::string_view query, const std::vector<std::string>& kinds,
                                  int limit, const Viewer& viewer);

 private:
  dbx::Pool& pool_;
};

// --- Item builders -------------------------------------------------------

Item CompanyItem(const partyrecords::sql::CompanyView& v);
Item ContactItem(const partyrecords::sql::ContactView& v);
Item EmployeeItem(const staffrows::sql::EmployeeView& v);
// An invoice from its view row (fields Number, Status, RecipientName,
// RecipientAttention, Notes, ProjectID, UpdatedAt), its document row (fields
// ID, DocType, Subject, SubjectExtra) and its lines (fields Position, Body).
template <class InvoiceView, class DocumentRow, class InvoiceLine>
Item InvoiceItem(const InvoiceView& v, const DocumentRow& d, const std::vector<InvoiceLine>& lines);

// A protocol from its view row (fields Number, Status, Notes, ProjectID,
// UpdatedAt) and its document row (fields ID, DocType, Subject, SubjectExtra).
template <class ProtocolView, class DocumentRow>
Item ProtocolItem(const ProtocolView& v, const DocumentRow& d);
// A protocol topic from its row (fields ID, ProjectID, Title, ItemNo,
// UpdatedAt).
template <class ProtocolItemRow>
Item ProtocolTopicItem(const ProtocolItemRow& r);

// --- Helpers -------------------------------------------------------------

// A field of an indexed text; absent fields are skipped.
using Field = std::optional<std::string_view>;
inline Field F(const std::string& s) { return std::string_view(s); }
inline Field F(const std::optional<std::string>& s) { return s ? Field(*s) : std::nullopt; }

// The present, trimmed, non-empty fields joined by line feeds.
std::string JoinText(std::initializer_list<Field> fields);
std::string JoinText(const std::vector<Field>& fields);
// Lower-case hexadecimal SHA-256 of the text.
std::string TextHash(std::string_view text);
// The number of Unicode letters and decimal digits.
int SearchableLen(std::string_view text);
// The escaped substring pattern when the query looks like a number or
// identifier, else empty.
std::string IdentifierQuery(std::string_view query);
// The requested kinds validated (ErrInvalidType for an unknown one); empty
// means all six.
Result<std::set<std::string>> TypeSet(const std::vector<std::string>& kinds);
// The result limit (1..100, 20 by default) and the statement limit for it.
int ResultLimit(int requested);
int StatementLimit(int result_limit);
// A score in basis points from full-text rank and word similarity.
int64_t ScoreBP(double fts_rank, double word_sim, bool all_terms);

std::string Label(std::string_view text);
std::string Summary(std::string_view text);
std::string DisplayLabel(std::string_view entity_type, std::string_view text);
std::string DisplaySummary(std::string_view entity_type, std::string_view text);

// Stable: invoices that are not open move ahead of open ones, within the
// positions invoices held.
void IssuedFirst(std::vector<Hit>& hits);
// At most `limit` hits, keeping a mix of kinds (see the .cc).
std::vector<Hit> MixKinds(const std::vector<Hit>& hits, int limit);
// The parameters of the match for a trimmed query, the validated kinds, the
// result limit and the caller's view.
sql::SearchDocumentsLexicalParams LexicalParams(std::string_view query, const std::set<std::string>& kinds,
                                                int result_limit, const Viewer& viewer);
// The matching rows of the search, in order: exactly what
// SearchDocumentsLexical gives at the word-similarity threshold 0.3, in one
// read-only snapshot. Served by the trigram index the process keeps per
// database (index.h); where that cannot serve, by LadderRows.
Result<std::vector<sql::SearchDocumentsLexicalRow>> LexicalRows(const Context& ctx, dbx::Pool& pool,
                                                                const sql::SearchDocumentsLexicalParams& p);
// The same rows from the statement itself, in one read-only transaction: it
// runs at higher thresholds first and stops at the first step that already
// decides the page.
Result<std::vector<sql::SearchDocumentsLexicalRow>> LadderRows(const Context& ctx, dbx::Pool& pool,
                                                               const sql::SearchDocumentsLexicalParams& p);
// Fills the display fields of all hits from one ListSearchDisplay call on q,
// an untitled draft's label as the viewer's kinds give it.
Error Describe(const Context& ctx, const sql::Queries& q, const Viewer& viewer, std::vector<Hit>& hits);

// --- Template definitions ------------------------------------------------

template <class InvoiceView, class DocumentRow, class InvoiceLine>
Item InvoiceItem(const InvoiceView& v, const DocumentRow& d, const std::vector<InvoiceLine>& lines) {
  std::vector<Field> fields = {F(v.Number),        F(d.DocType),      F(v.Status),       F(v.RecipientName),
                               F(v.RecipientAttention), F(d.Subject), F(d.SubjectExtra), F(v.Notes)};
  for (const InvoiceLine& l : lines) {
    fields.push_back(F(l.Position));
    fields.push_back(F(l.Body));
  }
  return Item{.EntityType = "document",
              .EntityID = d.ID,
              .ProjectID = v.ProjectID,
              .Text = JoinText(fields),
              .UpdatedAt = v.UpdatedAt};
}

template <class ProtocolView, class DocumentRow>
Item ProtocolItem(const ProtocolView& v, const DocumentRow& d) {
  return Item{.EntityType = "document",
              .EntityID = d.ID,
              .ProjectID = v.ProjectID,
              .Text = JoinText({F(v.Number), F(d.DocType), F(v.Status), F(d.Subject), F(d.SubjectExtra), F(v.Notes)}),
              .UpdatedAt = v.UpdatedAt};
}

template <class ProtocolItemRow>
Item ProtocolTopicItem(const ProtocolItemRow& r) {
  return Item{.EntityType = "protocol_item",
              .EntityID = r.ID,
              .ProjectID = r.ProjectID,
              .Text = JoinText({F(r.Title), F(r.ItemNo)}),
              .UpdatedAt = r.UpdatedAt};
}

}  // namespace daze::searchindex
