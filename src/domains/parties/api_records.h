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

// A searched list's answer (items, limit, offset, total) from `search`
// ((limit, offset) -> Result<partystore::Found<Row>>), which reads the page
// and its total together, each row mapped by `map`.
template <class Response, class SearchFn, class MapFn>
apigen::Reply searchedList(const std::optional<int64_t>& limit, const std::optional<int64_t>& offset, SearchFn search,
                           MapFn map) {
  const frame::listWindow w = frame::windowOf(limit, offset);
  auto found = search(static_cast<int32_t>(w.Limit), static_cast<int32_t>(w.Offset));
  if (!found.ok()) return frame::answer(problem::Internal(found.error()));
  using Item = std::decay_t<decltype(map(found->rows.front()))>;
  frame::Page<Item> page;
  page.Items.reserve(found->rows.size());
  for (const auto& row : found->rows) page.Items.push_back(map(row));
  page.Total = found->total;
  return frame::pageReply<Response>(std::move(page), w);
}

}  // namespace daze::parties
