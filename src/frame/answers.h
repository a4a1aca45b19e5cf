// The answers of the operations: a response record or a problem, paged and
// text-filtered lists with their window, version-checked merge patches and
// guarded deletes.
// Included by operation files only.
#pragma once

#include <cstdint>
#include <functional>
#include <type_traits>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "api/apigen/shared.h"
#include "base/core/clock.h"
#include "data/dbx/handle.h"
#include "directory/searchindex/searchindex.h"
#include "frame/helpers.h"
#include "frame/validation.h"
#include "net/problem/problem.h"


namespace daze::frame {

// An operation's answers: its response record with the body, or a problem.
template <class Response, class Body>
apigen::Reply reply(Body body) {
  Response r;
  r.Body = std::move(body);
  return r;
}
inline apigen::Reply answer(problem::Problem p) { return apigen::ProblemResponse(std::move(p)); }
// The refusal's answer, else `done`.
inline apigen::Reply emptyOr(problem::Refusal r, apigen::Reply done) {
  if (r) return answer(std::move(*r));
  return done;
}

// limit and offset of a list: 50 when absent or below 1, at most 500; a
// negative offset is 0.
struct listWindow {
  int64_t Limit = 50;
  int64_t Offset = 0;
};
listWindow windowOf(const std::optional<int64_t>& limit, const std::optional<int64_t>& offset);

// A page of a list (items, limit, offset, total) as the response.
template <class Response, class Item>
apigen::Reply pageReply(Page<Item> page, const listWindow& w) {
  Response r;
  r.Body.Items = std::move(page.Items);
  r.Body.Limit = w.Limit;
  r.Body.Offset = w.Offset;
  r.Body.Total = page.Total;
  return r;
}

// The page as the response, or its problem.
template <class Response, class Item>
apigen::Reply pageReply(problem::OrProblem<Page<Item>> page, const listWindow& w) {
  if (!page.ok()) return answer(std::move(page).problem());
  return pageReply<Response>(std::move(page).value(), w);
}

// A list filtered by the text `q` (likeParam): the page query's parameters
// carry Limit, Offset and Q, the count query takes the pattern.
template <class Response, class PageParams, class PageFn, class CountFn, class MapFn>
apigen::Reply textFilteredList(const Context& ctx, const std::optional<int64_t>& limit,
                               const std::optional<int64_t>& offset, const std::optional<std::string>& q, PageFn page,
                               CountFn count, MapFn map) {
  const listWindow w = windowOf(limit, offset);
  const std::optional<std::string> pattern = likeParam(q);
  PageParams params{};
  params.Limit = static_cast<int32_t>(w.Limit);
  params.Offset = static_cast<int32_t>(w.Offset);
  params.Q = pattern;
  return pageReply<Response>(listAndCount(ctx, page, params, count, pattern, map), w);
}

// Absent, or nothing but white space.
bool blankText(const std::optional<std::string>& s);

// The save time of a version-checked write: now, but always at least one
// microsecond (the column's precision) after the expected version, so the
// stored version moves even when the clock lags behind it.
SysTime versionSaveTime(SysTime expected);

// One live row by a path id through the getter: an id that is no UUID
// (isUUID) names nothing (404 with `not_found`), else getOrProblem.
template <class Getter>
auto liveRow(const Context& ctx, Getter get, const std::string& id, std::string_view not_found) {
  using T = std::decay_t<decltype(*std::invoke(get, ctx, id))>;
  if (!isUUID(id)) return refused<T>(problem::NotFound(std::string(not_found)));
  return getOrProblem(ctx, get, id, not_found);
}

// A version-checked merge patch: the expected version from the header (400
// when it is no RFC 3339 instant), then `fn` (q, ix, captured patch,
// expected version) -> problem::OrProblem<Row> in one transaction with the search
// indexer.
template <class Row, class Fn>
problem::OrProblem<Row> versionedPatch(Frame& s, const Context& ctx, std::string_view header, Fn&& fn) {
  problem::OrProblem<SysTime> token = expectedUpdatedAt(header);
  if (!token.ok()) return refused<Row>(token.problem());
  const auto* patch = mergePatchMembers(ctx);
  using Q = QueryParamOf<Fn>;
  return withTxValue<Row>(s, ctx, [&](const Q& q, searchindex::Indexer& ix) {
    return std::invoke(fn, q, ix, patch, *token);
  });
}

// A delete refused while records point to the row, in one transaction with
// the search indexer: the live row locked through the store function `Lock`
// ((ctx, db, id) -> id; 404 with `not_found` when there is none, as liveRow),
// then referenceGuard with the store function `Count` ((ctx, db, id) -> count)
// and `conflict`, then `del` (const dbx::Handle&, ix, id) -> Error, whose no
// rows is the 404 too. The lock comes first: an insert still in flight that points
// to the row holds its key lock, so the delete waits for it and then counts it.
//
//   frame::guardedDelete<partystore::LockCompany, partystore::CountCompanyReferences>(
//       srv_, ctx, id, kNotFound, kReferenced, [&](const dbx::Handle& q, searchindex::Indexer& ix,
//                                                  const std::string& id) -> Error { ... });
template <auto Lock, auto Count, class Delete>
problem::Refusal guardedDelete(Frame& s, const Context& ctx, const std::string& id, std::string_view not_found,
                               std::string_view conflict, Delete del) {
  auto out = withTxValue<std::monostate>(
      s, ctx, [&](const dbx::Handle& q, searchindex::Indexer& ix) -> problem::OrProblem<std::monostate> {
        auto locked_or = liveRow(ctx, dbx::Bind<Lock>(q.db()), id, not_found);
        if (!locked_or.ok()) return refused<std::monostate>(std::move(locked_or).problem());
        auto& locked = *locked_or;
        if (problem::Refusal r = referenceGuard(ctx, dbx::Bind<Count>(q.db()), locked, conflict)) {
          return refused<std::monostate>(std::move(*r));
        }
        if (Error err = std::invoke(del, q, ix, std::as_const(locked))) {
          if (auto np = problem::NoRows(err, std::string(not_found))) return refused<std::monostate>(std::move(*np));
          return refused<std::monostate>(problem::Internal(err));
        }
        return problem::OrProblem<std::monostate>(std::monostate{});
      });
  if (!out.ok()) return std::move(out).problem();
  return {};
}

// After the conditional update of a merge patch: no row is 409 `changed`
// (the version moved or the row was deleted), a unique violation 409
// `unique` when one is given; then the row read back through `get` and its
// search entry (`item` of the row) written.
template <class Getter, class ItemFn>
auto versionedRowBack(const Context& ctx, searchindex::Indexer& ix, const Result<std::string>& updated,
                      std::string_view changed, std::optional<std::string_view> unique, Getter get,
                      const std::string& id, ItemFn item) {
  using T = std::decay_t<decltype(*std::invoke(get, ctx, id))>;
  if (!updated.ok()) {
    if (problem::NoRows(updated.error(), "")) return refused<T>(problem::Conflict(std::string(changed)));
    if (unique && problem::IsUniqueViolation(updated.error())) return refused<T>(problem::Conflict(std::string(*unique)));
    return refused<T>(problem::Internal(updated.error()));
  }
  auto back = std::invoke(get, ctx, id);
  if (!back.ok()) return refused<T>(problem::Internal(back.error()));
  if (Error e = ix.Upsert(ctx, item(*back))) return refused<T>(problem::Internal(e));
  return problem::OrProblem<T>(std::move(*back));
}

}  // namespace daze::frame
