// The API records of stored companies and contacts, which their operations,
// the party directory and the photo operations answer.
#pragma once

#include <optional>
#include <utility>

#include "api/apigen/shared.h"
#include "directory/partyrecords/rows.h"
#include "domains/parties/partystore/store.h"
#include "frame/answers.h"

namespace daze::parties {

// The statements of the parties' own rows, which the adapters run.
namespace sql = partystore::sql;

// The live company and contact rows as the party records read them.
using CompanyView = partyrecords::sql::CompanyView;
using ContactView = partyrecords::sql::ContactView;

apigen::Company companyToAPI(const CompanyView& v);
apigen::Contact contactToAPI(const ContactView& v);

// A searched list's answer (items, limit, offset, total): the leading rows
// of the list's order (`leading`, (ctx, db, limit, offset, pattern)) read
// here while the hits are counted (`count`, the same with the pattern) on
// a worker beside it, then partystore::Settle with `by_count` ((ctx, db,
// hits, limit, offset, pattern)); each row mapped by `map`.
template <class Response, class Leading, class Count, class ByCount, class MapFn>
apigen::Reply searchedList(const Context& ctx, dbx::Pool* db, const std::optional<int64_t>& limit,
                           const std::optional<int64_t>& offset, const std::string& pattern, Leading leading,
                           Count count, ByCount by_count, MapFn map) {
  const frame::listWindow w = frame::windowOf(limit, offset);
  const auto l = static_cast<int32_t>(w.Limit), o = static_cast<int32_t>(w.Offset);
  auto [rows, hits] = frame::beside([&] { return leading(ctx, *db, l, o, pattern); },
                                    [ctx, db, pattern, count]() -> Result<int64_t> { return count(ctx, *db, pattern); });
  auto found = partystore::Settle(std::move(rows), std::move(hits), l, o,
                                  [&](int64_t n) { return by_count(ctx, *db, n, l, o, pattern); });
  if (!found.ok()) return frame::answer(problem::Internal(found.error()));
  using Item = std::decay_t<decltype(map(found->rows.front()))>;
  frame::Page<Item> page;
  page.Items.reserve(found->rows.size());
  for (const auto& row : found->rows) page.Items.push_back(map(row));
  page.Total = found->total;
  return frame::pageReply<Response>(std::move(page), w);
}

}  // namespace daze::parties
