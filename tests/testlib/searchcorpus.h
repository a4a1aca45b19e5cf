// Search index corpora and the matching statement as first written, shared by
// the search tests and the search benchmark.
//
//   searchcorpus::FillRealistic(ctx, pool, 3000, 7);   // German firm data
//   auto ref = searchcorpus::ReferenceRows(ctx, pool, params);
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/core/context.h"
#include "base/core/error.h"
#include "directory/searchindex/sql/queries.h"

namespace daze::dbx {
class Pool;
}

namespace daze::searchcorpus {

// SearchDocumentsLexical as first written: one join over every owner, every
// match ranked. The fast statement and its threshold steps must return what
// this returns at the threshold 0.3, row for row.
extern const std::string_view kReferenceStatement;

// SearchDocumentsLexical run once at the threshold 0.3 in a read-only
// transaction: the reference statement, or the statement the queries hold.
Result<std::vector<searchindex::sql::SearchDocumentsLexicalRow>> RowsAtFloor(const Context& ctx, dbx::Pool& pool,
                                                                        const searchindex::sql::SearchDocumentsLexicalParams& p,
                                                                        bool reference);
inline Result<std::vector<searchindex::sql::SearchDocumentsLexicalRow>> ReferenceRows(const Context& ctx, dbx::Pool& pool,
                                                                                 const searchindex::sql::SearchDocumentsLexicalParams& p) {
  return RowsAtFloor(ctx, pool, p, true);
}

// What a realistic fill made, for viewers and checks.
struct Filled {
  std::vector<std::string> managers;  // employee ids that manage some projects
};

// A construction firm's index: companies, contacts, employees, projects,
// invoices with 3 to 60 lines, site protocols and their items, with German
// and Alpine names, AT/DE/CH towns, streets, trades and phrases; "bau" in
// about a third of the texts. Documents get their owner rows (a few deleted),
// projects their project rows (a few missing), some projects a manager.
// The same seed gives the same corpus.
Result<Filled> FillRealistic(const Context& ctx, dbx::Pool& pool, int entries, uint64_t seed);

// The plain generated index: companies, contacts, projects and protocol
// items from short word lists, no owners.
Error FillGenerated(const Context& ctx, dbx::Pool& pool, int entries);

// The benchmark's queries by class.
struct Query {
  std::string_view klass;
  std::string_view text;
};
extern const std::vector<Query> kQueries;

}  // namespace daze::searchcorpus
